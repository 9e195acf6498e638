// Top-level windows of the desktop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace olvara::platform {

// Titles (UTF-8, untrimmed) of the visible top-level windows with a non-empty
// title, in the order the system enumerates them. Windows that the system
// refuses to enumerate end the list early; the titles gathered so far are
// returned. Empty on systems without a window list of this kind.
std::vector<std::string> visible_top_level_window_titles();

// --- Keeping a window in front ----------------------------------------------------
// Implemented in win32/window_pinning_win32.cpp and posix/window_pinning_posix.cpp.

// Opaque handle of a top-level window (the HWND on Windows).
using WindowHandle = std::uintptr_t;

struct TopLevelWindow {
  WindowHandle handle = 0;
  std::string title;  // UTF-8, untrimmed, never empty
};

// True where the functions below have window services behind them (Windows).
bool has_window_services() noexcept;

// The visible top-level windows with a non-empty title, with their handles,
// in the order the system enumerates them. Empty without window services.
std::vector<TopLevelWindow> visible_top_level_windows();

// Pins a window in front of all others: restores it when it is minimised
// (shows it otherwise), makes it topmost without moving or resizing it and
// asks for it to become the foreground window (which the system may refuse;
// that is not an error). Fails with OsError when the window cannot be made
// topmost, and everywhere without window services.
void pin_window_topmost(WindowHandle window);

// Restores the window (SW_RESTORE: un-minimises and shows it) and asks for it
// to become the foreground window, which the system may refuse. Does nothing
// without window services. Never fails.
void restore_and_activate_window(WindowHandle window) noexcept;

// Takes the topmost state away again, without activating the window. A handle
// that no longer names a window is skipped. Never fails.
void release_window_topmost(WindowHandle window) noexcept;

}  // namespace olvara::platform
