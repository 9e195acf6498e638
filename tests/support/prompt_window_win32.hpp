// Finding and reading the credential window and its error box from outside,
// through the windows' classes and texts only (Win32 tests under Wine).
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace olvara::test {

inline constexpr const wchar_t* kPromptTitle = L"OLVARA Zugangsdaten";

// Polls `done` every 20 ms for up to `limit`; whether it came true.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

inline std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The visible top-level windows titled "OLVARA Zugangsdaten": the prompt
// (want_box false) or the error box (class #32770, want_box true).
inline HWND find_top_level(bool want_box) {
  struct Search {
    bool want_box;
    HWND found;
  } search{want_box, nullptr};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        if (!IsWindowVisible(window) || text_of(window) != kPromptTitle) return TRUE;
        if ((class_of(window) == L"#32770") != s->want_box) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The children of `parent` of one window class, in creation order.
inline std::vector<HWND> children(HWND parent, const wchar_t* window_class) {
  std::vector<HWND> found;
  for (HWND child = FindWindowExW(parent, nullptr, window_class, nullptr); child;
       child = FindWindowExW(parent, child, window_class, nullptr)) {
    found.push_back(child);
  }
  return found;
}

inline HWND child_with_text(HWND parent, const wchar_t* window_class, const std::wstring& text) {
  for (HWND child : children(parent, window_class)) {
    if (text_of(child) == text) return child;
  }
  return nullptr;
}

}  // namespace olvara::test
