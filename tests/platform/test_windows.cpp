// Visible top-level window titles, read back from windows of the test's own.
// Win32 only: elsewhere there is no desktop-wide window list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows.hpp"
#include "tests/support/own_window_win32.hpp"

using olvara::platform::visible_top_level_window_titles;
using ::testing::Contains;
using ::testing::Not;

namespace {

using olvara::test::OwnWindow;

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
  ASSERT_TRUE(portal.hwnd() && hidden.hwnd() && untitled.hwnd()) << GetLastError();
  ShowWindow(portal.hwnd(), SW_SHOWNOACTIVATE);
  ShowWindow(untitled.hwnd(), SW_SHOWNOACTIVATE);

  auto titles = visible_top_level_window_titles();
  EXPECT_THAT(titles, Contains(kPortalTitleUtf8));
  EXPECT_THAT(titles, Not(Contains("OLVARA versteckt - Google Chrome")));
  // A visible window without a title contributes nothing.
  EXPECT_THAT(titles, Not(Contains("")));

  ShowWindow(portal.hwnd(), SW_HIDE);
  EXPECT_THAT(visible_top_level_window_titles(), Not(Contains(kPortalTitleUtf8)));
}

TEST(WindowTitles, FollowsTitleChanges) {
  OwnWindow portal(L"OLVARA Kunden-Login - Google Chrome");
  ASSERT_TRUE(portal.hwnd()) << GetLastError();
  ShowWindow(portal.hwnd(), SW_SHOWNOACTIVATE);
  SetWindowTextW(portal.hwnd(), kPortalTitle);
  auto titles = visible_top_level_window_titles();
  EXPECT_THAT(titles, Contains(kPortalTitleUtf8));
  EXPECT_THAT(titles, Not(Contains("OLVARA Kunden-Login - Google Chrome")));
}
