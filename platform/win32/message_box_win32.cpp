// Win32 implementation of platform/message_box.hpp.
#include <windows.h>

#include "platform/message_box.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

// A box on a window station that is not visible (services, tasks that run
// whether the user is logged on or not) would wait for a click nobody can
// give.
bool window_station_visible() {
  HWINSTA station = ::GetProcessWindowStation();
  if (!station) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

bool show_information_box(const std::string& title, const std::string& text) {
  if (!window_station_visible()) return false;
  int answer = ::MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(title).c_str(),
                             MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  return answer != 0;
}

}  // namespace olvara::platform
