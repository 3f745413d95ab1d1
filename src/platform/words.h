#pragma once
// The user texts that name something of the system itself (its firewall, its settings), one
// set per face, so that the texts built elsewhere stay the same on both. They are Russian, as
// the back end's user texts of the LAN sharing are.

#include <string_view>

namespace platform {

struct Words {
  // Why a connection to this computer's own transfer port was refused; follows
  // "Соединение отклонено: {}. ".
  std::string_view refused_cause;
  // The firewall help of a pull whose source cannot be reached: its third line (the likely
  // cause) and its steps 3 and 4 on the source machine.
  std::string_view source_blocked;
  std::string_view source_banner_step;
  std::string_view source_settings_step;
};

// The words of the face named "darwin" or "linux" (any other name takes macOS's).
const Words& words_for(std::string_view face_name);

}  // namespace platform
