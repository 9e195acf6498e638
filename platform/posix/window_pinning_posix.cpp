// POSIX implementation of the window pinning in platform/windows.hpp: there
// are no window services to keep a window of another program in front.
#include "core/error.hpp"
#include "platform/windows.hpp"

namespace olvara::platform {

bool has_window_services() noexcept { return false; }

std::vector<TopLevelWindow> visible_top_level_windows() { return {}; }

void pin_window_topmost(WindowHandle) {
  throw OsError("Fenster koennen auf diesem System nicht in den Vordergrund gelegt werden");
}

void restore_and_activate_window(WindowHandle) noexcept {}

void release_window_topmost(WindowHandle) noexcept {}

}  // namespace olvara::platform
