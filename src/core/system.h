#pragma once
// The small commands that reach the system directly: this computer's identity, opening an
// address or an application, and showing an item in the file manager.

#include <string>
#include <vector>

#include "base/result.h"
#include "core/app.h"

namespace core::system {

// The computer's name, then its hardware model. Never fails.
std::vector<std::string> get_current_machine_info(const App& app);

// Opens an http or https address, a System Settings address ("x-apple.systempreferences:",
// macOS only: the Linux face refuses it) or an application bundle given by its absolute path;
// refuses every other target without starting anything. Answers once the opener has been
// started.
Status open_external(const App& app, std::string target);

// Shows the item at an absolute path selected in its folder. Answers once the file manager
// has been asked; a path that does not exist is not noticed.
Status reveal_in_finder(const App& app, std::string path);

}  // namespace core::system
