// A top-level window of the test's own (Win32), hidden until shown, for the
// tests of the window services.
#pragma once

#include <windows.h>

#include "platform/windows.hpp"

namespace olvara::test {

// Registers a window class once per program, creates a titled top-level window from it and owns
// that window until destroy() or the destructor, whichever comes first.
class OwnWindow {
 public:
  explicit OwnWindow(const wchar_t* title) {
    static const ATOM window_class = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"OlvaraTestWindow";
      return RegisterClassW(&wc);
    }();
    // Takes the ATOM in place of a class name: the low word of the pointer carries it.
    handle_ = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)),
                              title, WS_OVERLAPPEDWINDOW, 20, 20, 320, 200, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  ~OwnWindow() { destroy(); }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;

  void destroy() {
    // Clearing the handle below makes a second call, such as the destructor's, do nothing.
    if (handle_) DestroyWindow(handle_);
    handle_ = nullptr;
  }
  HWND hwnd() const { return handle_; }
  platform::WindowHandle handle() const {
    return reinterpret_cast<platform::WindowHandle>(handle_);
  }
  bool topmost() const { return (GetWindowLongPtrW(handle_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

 private:
  HWND handle_ = nullptr;
};

}  // namespace olvara::test
