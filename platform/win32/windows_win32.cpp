// Win32 implementation of platform/windows.hpp.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows.hpp"

namespace olvara::platform {
namespace {

std::string utf8_from_wide(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

BOOL CALLBACK collect_title(HWND window, LPARAM context) {
  auto* titles = reinterpret_cast<std::vector<std::string>*>(context);
  if (!IsWindowVisible(window)) return TRUE;
  int length = GetWindowTextLengthW(window);
  if (length <= 0) return TRUE;
  // The length is a hint: the title may change between the two calls.
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  int copied = GetWindowTextW(window, buffer.data(), length + 1);
  if (copied <= 0) return TRUE;
  titles->push_back(utf8_from_wide(buffer.data(), copied));
  return TRUE;
}

}  // namespace

std::vector<std::string> visible_top_level_window_titles() {
  std::vector<std::string> titles;
  // A refused enumeration (FALSE) still leaves the titles collected so far.
  EnumWindows(collect_title, reinterpret_cast<LPARAM>(&titles));
  return titles;
}

}  // namespace olvara::platform
