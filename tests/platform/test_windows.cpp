// Visible top-level window titles, read back from windows of the test's own.
// Win32 only: elsewhere there is no desktop-wide window list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows.hpp"

using olvara::platform::visible_top_level_window_titles;
using ::testing::Contains;
using ::testing::Not;

namespace {

// A top-level window of a class registered for the test; hidden until shown.
class OwnWindow {
 public:
  explicit OwnWindow(const wchar_t* title) {
    static const ATOM window_class = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"OlvaraWindowTitlesTest";
      return RegisterClassW(&wc);
    }();
    handle_ = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)),
                              title, WS_OVERLAPPEDWINDOW, 10, 10, 320, 200, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  ~OwnWindow() {
    if (handle_) DestroyWindow(handle_);
  }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;

  HWND handle() const { return handle_; }

 private:
  HWND handle_ = nullptr;
};

// The portal window's title as the browser shows it, with an umlaut and a
// character beyond the Basic Multilingual Plane to check the UTF-16 decoding.
constexpr const wchar_t* kPortalTitle =
    L"OLVARA Paket Beispiel Gr\u00fcn \U0001F600 - Google Chrome";
constexpr const char* kPortalTitleUtf8 =
    "OLVARA Paket Beispiel Gr\u00fcn \U0001F600 - Google Chrome";

}  // namespace

TEST(WindowTitles, ListsVisibleWindowsOnly) {
  OwnWindow portal(kPortalTitle);
  OwnWindow hidden(L"OLVARA versteckt - Google Chrome");
  OwnWindow untitled(L"");
  ASSERT_TRUE(portal.handle() && hidden.handle() && untitled.handle()) << GetLastError();
  ShowWindow(portal.handle(), SW_SHOWNOACTIVATE);
  ShowWindow(untitled.handle(), SW_SHOWNOACTIVATE);

  auto titles = visible_top_level_window_titles();
  EXPECT_THAT(titles, Contains(kPortalTitleUtf8));
  EXPECT_THAT(titles, Not(Contains("OLVARA versteckt - Google Chrome")));
  // A visible window without a title contributes nothing.
  EXPECT_THAT(titles, Not(Contains("")));

  ShowWindow(portal.handle(), SW_HIDE);
  EXPECT_THAT(visible_top_level_window_titles(), Not(Contains(kPortalTitleUtf8)));
}

TEST(WindowTitles, FollowsTitleChanges) {
  OwnWindow portal(L"OLVARA Kunden-Login - Google Chrome");
  ASSERT_TRUE(portal.handle()) << GetLastError();
  ShowWindow(portal.handle(), SW_SHOWNOACTIVATE);
  SetWindowTextW(portal.handle(), kPortalTitle);
  auto titles = visible_top_level_window_titles();
  EXPECT_THAT(titles, Contains(kPortalTitleUtf8));
  EXPECT_THAT(titles, Not(Contains("OLVARA Kunden-Login - Google Chrome")));
}
