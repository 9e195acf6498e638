// GDI implementation of platform/screen_capture.hpp: one copy of the virtual
// screen, the rectangle that holds every monitor.
#include <windows.h>

#include <cstring>

#include "platform/screen_capture.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

// Holds the DC of the whole screen. What GetDC hands out must go back through ReleaseDC, while the
// memory DC below was created and needs DeleteDC.
struct ScreenDc {
  HDC dc = ::GetDC(nullptr);
  ~ScreenDc() {
    if (dc) ::ReleaseDC(nullptr, dc);
  }
};
struct MemoryDc {
  HDC dc;
  explicit MemoryDc(HDC screen) : dc(::CreateCompatibleDC(screen)) {}
  ~MemoryDc() {
    if (dc) ::DeleteDC(dc);
  }
};
struct Bitmap {
  HBITMAP bitmap = nullptr;
  ~Bitmap() {
    if (bitmap) ::DeleteObject(bitmap);
  }
};
// Puts the previously selected object back on destruction, because a bitmap should not be deleted
// while a DC still has it selected. A Selection must therefore end before the Bitmap it refers to.
struct Selection {
  HDC dc;
  HGDIOBJ previous;
  Selection(HDC memory, HGDIOBJ object) : dc(memory), previous(::SelectObject(memory, object)) {}
  ~Selection() {
    if (previous) ::SelectObject(dc, previous);
  }
};

}  // namespace

RgbImage capture_all_monitors() {
  // Coordinates count from the top left corner of the primary monitor, so left and top can be
  // negative: a 1920 pixel wide monitor to its left gives left = -1920. BitBlt maps that corner to
  // 0, 0 of the copy.
  const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (width <= 0 || height <= 0) throw OsError("Kein Bildschirm fuer die Aufnahme vorhanden");

  ScreenDc screen;
  if (!screen.dc) throw win32::windows_error("Bildschirm nicht lesbar", ::GetLastError());
  MemoryDc memory(screen.dc);
  if (!memory.dc) throw win32::windows_error("Bildschirmkopie nicht moeglich", ::GetLastError());

  // A top-down 32-bit DIB: rows from the top, pixels as B, G, R, unused.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  Bitmap bitmap;
  bitmap.bitmap = ::CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap.bitmap || !bits) {
    throw win32::windows_error("Bildschirmkopie nicht moeglich", ::GetLastError());
  }
  {
    // The inner block deselects the bitmap at its end, also when BitBlt fails. GdiFlush completes
    // batched drawing before the loop below reads the bits directly.
    Selection selected(memory.dc, bitmap.bitmap);
    // CAPTUREBLT takes layered (semi-transparent) windows along.
    if (!::BitBlt(memory.dc, 0, 0, width, height, screen.dc, left, top, SRCCOPY | CAPTUREBLT)) {
      throw win32::windows_error("Bildschirminhalt konnte nicht gelesen werden", ::GetLastError());
    }
    ::GdiFlush();
  }

  RgbImage out;
  out.width = width;
  out.height = height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  out.pixels.resize(3 * count);
  const auto* source = static_cast<const std::uint8_t*>(bits);
  std::uint8_t* target = out.pixels.data();
  // Rows of 32-bit pixels have no padding, so one running pointer can cross row ends. Source bytes
  // 10, 20, 30, x are written as 30, 20, 10.
  for (std::size_t i = 0; i < count; ++i, source += 4) {
    *target++ = source[2];
    *target++ = source[1];
    *target++ = source[0];
  }
  return out;
}

}  // namespace olvara::platform
