#include "lan/own_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace lan::own_tree {
namespace {

// One folder on the way down: what is left to look at in it.
struct Level {
  std::string name;  // its name in the folder above
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> children;
  std::size_t next = 0;
  bool kept = false;  // something in it stays
};

// The folder `name` in `parent`, opened without following a link, when `owner` owns it; else -1.
int open_owned(int parent, const std::string& name, uid_t owner, struct stat& st) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || st.st_uid != owner) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The names in the open folder, read whole before anything in it is removed.
std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

}  // namespace

void remove(int parent, const std::string& name, uid_t owner) {
  struct stat st {};
  int current = open_owned(parent, name, owner, st);
  if (current < 0) return;
  std::vector<Level> path;
  path.push_back({name, st.st_dev, st.st_ino, names_in(current)});
  while (!path.empty()) {
    Level& level = path.back();
    if (level.next < level.children.size()) {
      const std::string child = level.children[level.next++];
      struct stat cs {};
      if (::fstatat(current, child.c_str(), &cs, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) level.kept = true;
        continue;
      }
      if (!S_ISDIR(cs.st_mode)) {
        if (::unlinkat(current, child.c_str(), 0) != 0) level.kept = true;
        continue;
      }
      struct stat below_st {};
      int below = cs.st_uid == owner ? open_owned(current, child, owner, below_st) : -1;
      if (below < 0) {
        level.kept = true;  // another account's folder is not entered
        continue;
      }
      ::close(current);
      current = below;
      path.push_back({child, below_st.st_dev, below_st.st_ino, names_in(current)});
      continue;
    }
    // Everything in this folder was looked at: back up to the one above and remove it there.
    const Level done = std::move(path.back());
    path.pop_back();
    int above = parent;
    if (!path.empty()) {
      above = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat above_st {};
      if (above < 0 || ::fstat(above, &above_st) != 0 || above_st.st_dev != path.back().device ||
          above_st.st_ino != path.back().inode) {
        // The tree was moved meanwhile: nothing more is removed.
        if (above >= 0) ::close(above);
        ::close(current);
        return;
      }
    }
    ::close(current);
    current = path.empty() ? -1 : above;
    const bool removed = !done.kept && ::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) == 0;
    if (!removed && !path.empty()) path.back().kept = true;
  }
}

}  // namespace lan::own_tree
