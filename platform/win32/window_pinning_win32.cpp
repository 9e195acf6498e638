// Win32 implementation of the window pinning in platform/windows.hpp.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/wide.hpp"
#include "platform/windows.hpp"

namespace olvara::platform {
namespace {

HWND to_hwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }

BOOL CALLBACK collect_window(HWND window, LPARAM context) {
  auto* windows = reinterpret_cast<std::vector<TopLevelWindow>*>(context);
  if (!::IsWindowVisible(window)) return TRUE;
  int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return TRUE;
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  int copied = ::GetWindowTextW(window, buffer.data(), length + 1);
  if (copied <= 0) return TRUE;
  try {
    windows->push_back(TopLevelWindow{
        reinterpret_cast<WindowHandle>(window),
        win32::from_wide(std::wstring_view(buffer.data(), static_cast<std::size_t>(copied)))});
  } catch (...) {
    // A title that cannot be converted is skipped like an empty one.
  }
  return TRUE;
}

}  // namespace

bool has_window_services() noexcept { return true; }

std::vector<TopLevelWindow> visible_top_level_windows() {
  std::vector<TopLevelWindow> windows;
  ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

void pin_window_topmost(WindowHandle window) {
  HWND hwnd = to_hwnd(window);
  ::ShowWindow(hwnd, ::IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  if (!::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW)) {
    throw win32::windows_error("Fenster konnte nicht in den Vordergrund gelegt werden",
                               ::GetLastError());
  }
  // The system lets only the foreground process hand the foreground on; a
  // refusal leaves the window topmost all the same.
  ::SetForegroundWindow(hwnd);
}

void restore_and_activate_window(WindowHandle window) noexcept {
  HWND hwnd = to_hwnd(window);
  if (!::IsWindow(hwnd)) return;
  ::ShowWindow(hwnd, SW_RESTORE);
  ::SetForegroundWindow(hwnd);
}

void release_window_topmost(WindowHandle window) noexcept {
  HWND hwnd = to_hwnd(window);
  if (!::IsWindow(hwnd)) return;
  ::SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

}  // namespace olvara::platform
