#pragma once
// Removing a folder tree of this user's from a folder that other accounts may write to (the
// system temporary folder): no link is followed and no folder of another account is entered,
// so nothing outside this user's own folders is ever removed.

#include <sys/types.h>

#include <string>

namespace lan::own_tree {

// Removes the folder `name` in the open folder `parent` with everything in it, when it is a
// folder owned by `owner`. Links are removed themselves; a folder below it owned by another
// account is left as it is (and so are the folders above it). Holds one folder open at a time
// whatever the depth. Never fails: what cannot be removed stays.
void remove(int parent, const std::string& name, uid_t owner);

}  // namespace lan::own_tree
