// POSIX implementation of platform/windows.hpp: there is no desktop-wide list
// of top-level windows to read, so there are no titles.
#include "platform/windows.hpp"

namespace olvara::platform {

std::vector<std::string> visible_top_level_window_titles() { return {}; }

}  // namespace olvara::platform
