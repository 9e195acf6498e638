// Keeping a window in front (pin and release), processes started without a
// console window, and thread names: the Win32 services of the failure
// recorder, with windows of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "core/error.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/thread_name.hpp"
#include "platform/windows.hpp"
#include "tests/support/own_window_win32.hpp"

using namespace olvara;
using namespace olvara::platform;

namespace {

using olvara::test::OwnWindow;

}  // namespace

TEST(WindowPinning, ListsVisibleWindowsWithTheirHandles) {
  OwnWindow portal(L"OLVARA Kundenportal \u00c4 - Google Chrome");
  OwnWindow hidden(L"OLVARA versteckt - Google Chrome");
  ASSERT_TRUE(portal.hwnd() && hidden.hwnd()) << GetLastError();
  ShowWindow(portal.hwnd(), SW_SHOWNOACTIVATE);

  const std::vector<TopLevelWindow> windows = visible_top_level_windows();
  auto find = [&windows](WindowHandle handle) {
    return std::find_if(windows.begin(), windows.end(),
                        [handle](const TopLevelWindow& w) { return w.handle == handle; });
  };
  auto portal_entry = find(portal.handle());
  ASSERT_NE(portal_entry, windows.end());
  EXPECT_EQ(portal_entry->title, "OLVARA Kundenportal \u00c4 - Google Chrome");
  EXPECT_EQ(find(hidden.handle()), windows.end());
  EXPECT_TRUE(has_window_services());
}

TEST(WindowPinning, PinRestoresAndRaisesReleaseLetsGo) {
  OwnWindow portal(L"OLVARA Kundenportal - Google Chrome");
  ASSERT_TRUE(portal.hwnd()) << GetLastError();
  ShowWindow(portal.hwnd(), SW_SHOWMINNOACTIVE);
  ASSERT_TRUE(IsIconic(portal.hwnd()));
  ASSERT_FALSE(portal.topmost());

  pin_window_topmost(portal.handle());
  EXPECT_FALSE(IsIconic(portal.hwnd())) << "a minimised window is restored";
  EXPECT_TRUE(IsWindowVisible(portal.hwnd()));
  EXPECT_TRUE(portal.topmost());

  // Pinning again (the keep-alive does it every second) keeps it so.
  pin_window_topmost(portal.handle());
  EXPECT_TRUE(portal.topmost());

  release_window_topmost(portal.handle());
  EXPECT_FALSE(portal.topmost());
  EXPECT_TRUE(IsWindowVisible(portal.hwnd())) << "released, not hidden";
}

TEST(WindowPinning, GoneWindowsFailToPinAndAreSkippedOnRelease) {
  OwnWindow portal(L"OLVARA Kundenportal - Google Chrome");
  ASSERT_TRUE(portal.hwnd()) << GetLastError();
  const WindowHandle gone = portal.handle();
  portal.destroy();
  EXPECT_THROW(pin_window_topmost(gone), OsError);
  release_window_topmost(gone);  // nothing to do, no failure
}

TEST(ConsoleWindow, ChildrenStartWithoutOneUnlessAsked) {
  // Like the build without a console: the parent has none to hand on, so a
  // console program started from it would get a window of its own.
  FreeConsole();
  const std::string probe = path_to_utf8(executable_path().parent_path() / "console_probe.exe");
  struct Case {
    bool hide_console;
    const char* output;
  };
  for (const Case& c : {Case{true, "0"}, Case{false, "1"}}) {
    ProcessOptions options;
    options.hide_console = c.hide_console;
    const CapturedRun run = run_and_capture({probe}, Seconds(60), options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, c.output) << "hide_console " << c.hide_console;
  }
}

TEST(ThreadName, IsWhatDebuggersShow) {
  // Looked up at run time like the product does; MinGW declares no prototype.
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  FARPROC address = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
  ASSERT_NE(address, nullptr);
  auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(address));

  set_current_thread_name("olvara-failure-capture");
  PWSTR description = nullptr;
  ASSERT_TRUE(SUCCEEDED(get_description(GetCurrentThread(), &description)));
  EXPECT_EQ(std::wstring(description), L"olvara-failure-capture");
  LocalFree(description);
}

TEST(WindowPinning, RestoreAndActivateShowsAMinimisedOrHiddenWindow) {
  OwnWindow minimised(L"OLVARA Log Assistent 1.7.0");
  ASSERT_TRUE(minimised.hwnd()) << GetLastError();
  ShowWindow(minimised.hwnd(), SW_SHOWMINNOACTIVE);
  ASSERT_TRUE(IsIconic(minimised.hwnd()));
  restore_and_activate_window(minimised.handle());
  EXPECT_FALSE(IsIconic(minimised.hwnd()));
  EXPECT_TRUE(IsWindowVisible(minimised.hwnd()));
  EXPECT_FALSE(minimised.topmost()) << "restoring does not pin";

  OwnWindow hidden(L"OLVARA Log Assistent verborgen");
  ASSERT_TRUE(hidden.hwnd()) << GetLastError();
  ASSERT_FALSE(IsWindowVisible(hidden.hwnd()));
  restore_and_activate_window(hidden.handle());
  EXPECT_TRUE(IsWindowVisible(hidden.hwnd()));

  const WindowHandle gone = hidden.handle();
  hidden.destroy();
  restore_and_activate_window(gone);  // skipped, no failure
}
