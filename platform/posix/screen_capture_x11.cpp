// X11 implementation of platform/screen_capture.hpp: the root window of
// $DISPLAY, which spans every monitor of the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/error.hpp"
#include "platform/screen_capture.hpp"

namespace olvara::platform {
namespace {

// Xlib reports protocol errors through one process-wide handler whose
// default ends the process. While a capture runs, errors of its own
// connection are noted instead; errors of other connections go on to the
// handler that was there before.
std::mutex handler_mutex;
Display* capturing_display = nullptr;
int capture_error = 0;
XErrorHandler previous_handler = nullptr;

int note_error(Display* display, XErrorEvent* event) {
  if (display == capturing_display) {
    capture_error = event->error_code;
    return 0;
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// Scales a channel value of `bits` bits to 0..255.
std::uint8_t scale_channel(unsigned long value, int bits) {
  if (bits <= 0) return 0;
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  unsigned long max = (1UL << bits) - 1;
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  std::uint8_t of(unsigned long pixel, unsigned long mask) const {
    return scale_channel((pixel & mask) >> shift, bits);
  }
};

std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

}  // namespace

RgbImage capture_all_monitors() {
  const std::string name = display_name();
  if (name.empty()) throw OsError("Keine X-Anzeige: DISPLAY ist nicht gesetzt");
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name.c_str()));
  if (!display) throw OsError("X-Anzeige " + name + " konnte nicht geoeffnet werden");

  Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes{};
  std::unique_ptr<XImage, ImageDestroyer> image;
  {
    std::lock_guard lock(handler_mutex);
    capturing_display = display.get();
    capture_error = 0;
    previous_handler = XSetErrorHandler(note_error);
    Status got = XGetWindowAttributes(display.get(), root, &attributes);
    if (got && attributes.width > 0 && attributes.height > 0) {
      image.reset(XGetImage(display.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous_handler);
    capturing_display = nullptr;
    if (!image) {
      throw OsError("Bildschirminhalt von " + name + " konnte nicht gelesen werden (X-Fehler " +
                    std::to_string(capture_error) + ")");
    }
  }

  if (image->red_mask == 0 || image->green_mask == 0 || image->blue_mask == 0) {
    throw OsError("Die Farbdarstellung von " + name + " wird nicht unterstuetzt (Tiefe " +
                  std::to_string(image->depth) + ")");
  }
  RgbImage out;
  out.width = image->width;
  out.height = image->height;
  out.pixels.resize(3 * static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  const unsigned long red_mask = image->red_mask, green_mask = image->green_mask,
                      blue_mask = image->blue_mask;
  const Channel red(red_mask), green(green_mask), blue(blue_mask);
  // The common case, 32 bits per pixel in this machine's byte order, is read
  // directly; every other layout goes through XGetPixel.
  const bool direct =
      image->bits_per_pixel == 32 &&
      image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
  std::uint8_t* target = out.pixels.data();
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) +
                      static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line);
    for (int x = 0; x < out.width; ++x) {
      unsigned long pixel;
      if (direct) {
        std::uint32_t value;
        std::memcpy(&value, row + 4 * static_cast<std::size_t>(x), sizeof value);
        pixel = value;
      } else {
        pixel = XGetPixel(image.get(), x, y);
      }
      *target++ = red.of(pixel, red_mask);
      *target++ = green.of(pixel, green_mask);
      *target++ = blue.of(pixel, blue_mask);
    }
  }
  return out;
}

}  // namespace olvara::platform
