// GDI copy of the virtual screen, checked against a window of the test's
// own. Runs under Wine with an X display (tests/wine/with-wine-display).
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/screen_capture.hpp"

using namespace olvara::platform;

namespace {

LRESULT CALLBACK paint_solid(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_ERASEBKGND) {
    RECT area;
    GetClientRect(window, &area);
    HBRUSH brush = CreateSolidBrush(RGB(0xd0, 0x10, 0x30));
    FillRect(reinterpret_cast<HDC>(wparam), &area, brush);
    DeleteObject(brush);
    return 1;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A borderless topmost window in one colour at a fixed place of the screen.
class SolidWindow {
 public:
  SolidWindow(int x, int y, int width, int height) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = paint_solid;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OlvaraScreenCaptureTest";
    RegisterClassW(&wc);
    handle_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Farbe", WS_POPUP | WS_VISIBLE, x,
                              y, width, height, nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(handle_);
    // Let the window system deliver the painting messages.
    for (int i = 0; i < 50; ++i) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      Sleep(10);
    }
  }
  ~SolidWindow() {
    if (handle_) DestroyWindow(handle_);
  }
  HWND handle() const { return handle_; }

 private:
  HWND handle_ = nullptr;
};

}  // namespace

TEST(ScreenCapture, CopiesTheWholeVirtualScreen) {
  SolidWindow window(100, 80, 200, 150);
  ASSERT_TRUE(window.handle()) << GetLastError();
  const RgbImage image = capture_all_monitors();
  EXPECT_EQ(image.width, GetSystemMetrics(SM_CXVIRTUALSCREEN));
  EXPECT_EQ(image.height, GetSystemMetrics(SM_CYVIRTUALSCREEN));
  ASSERT_EQ(image.pixels.size(), 3u * image.width * image.height);

  // The window in its colour, in RGB order, at its place (the virtual
  // screen starts at the primary monitor's corner here).
  ASSERT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
  const std::uint8_t* inside = image.at(200, 155);
  EXPECT_EQ(inside[0], 0xd0);
  EXPECT_EQ(inside[1], 0x10);
  EXPECT_EQ(inside[2], 0x30);
  const std::uint8_t* outside = image.at(320, 155);
  EXPECT_FALSE(outside[0] == 0xd0 && outside[1] == 0x10 && outside[2] == 0x30);
}
