// Capture of the whole screen, all monitors in one image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace olvara::platform {

// An image of 8-bit RGB pixels, rows from top to bottom without padding:
// pixel (x, y) starts at byte 3 * (y * width + x).
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x));
  }
};

// One image spanning every monitor: on Windows the virtual screen (GDI), on
// X11 the root window of $DISPLAY. Fails with OsError when there is no screen
// to read (no display, no desktop of this session) or the system refuses it.
RgbImage capture_all_monitors();

}  // namespace olvara::platform
