// Full-screen capture of the X display and the JPEG encoding of screenshots.
// The capture tests need an X display (scripts/with-xvfb gives one) and are
// skipped without DISPLAY.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "batch/failure_capture.hpp"
#include "core/error.hpp"
#include "platform/jpeg.hpp"
#include "platform/screen_capture.hpp"
#include "platform/system.hpp"
#include "tests/support/jpeg_decode.hpp"

// Xlib defines macros (None, Status, True) that clash with names in the
// headers above: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace olvara;
using namespace olvara::platform;

namespace {

using olvara::test::decode_jpeg;

// True when two colours differ by at most `tolerance` in each channel.
bool near(const std::uint8_t* pixel, int r, int g, int b, int tolerance) {
  // The channels promote to int before subtracting, so a darker pixel gives a negative difference
  // instead of wrapping: 10 against 30 is -20, and abs makes it 20.
  return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance &&
         std::abs(pixel[2] - b) <= tolerance;
}

::testing::AssertionResult pixel_is(const RgbImage& image, int x, int y, int r, int g, int b,
                                    int tolerance) {
  const std::uint8_t* p = image.at(x, y);
  if (near(p, r, g, b, tolerance)) return ::testing::AssertionSuccess();
  // The int casts below matter because a std::uint8_t would be streamed as a character, not as a
  // number.
  return ::testing::AssertionFailure()
         << "pixel (" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1]) << ","
         << int(p[2]) << ", expected " << r << "," << g << "," << b;
}

// unique_ptr runs its deleter for non-null pointers only, so a skipped test that never opened the
// display closes nothing.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// A borderless window in one solid colour on the test's display, shown
// while the object lives.
class ColourWindow {
 public:
  ColourWindow(Display* display, int x, int y, int width, int height, unsigned long rgb)
      : display_(display) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager moves it
    attributes.background_pixel = rgb;    // 24-bit TrueColor: the pixel value is 0xRRGGBB
    // The server reads just the attribute fields named in the mask. With border width 0, the
    // colour starts exactly at (x, y).
    window_ = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // Must come before the mapping: an Expose sent while nobody has selected it is lost, and the
    // wait below would block forever.
    XSelectInput(display, window_, ExposureMask);
    XMapRaised(display, window_);
    // Mapped and painted once the first Expose arrives.
    XEvent event;
    XWindowEvent(display, window_, ExposureMask, &event);
    XClearWindow(display, window_);
    // Returns once the server has processed the clear. Without it the request could still be
    // queued here while the screen is captured.
    XSync(display, False);
  }
  ~ColourWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }

 private:
  // Borrowed from the fixture. The windows are locals of a test body, so they are destroyed before
  // the fixture closes the connection.
  Display* display_;
  Window window_;
};

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps the test body from running, so the bodies use
    // display_ unchecked.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under scripts/with-xvfb)";
    display_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(display_) << "cannot open " << std::getenv("DISPLAY");
    if (DefaultDepth(display_.get(), DefaultScreen(display_.get())) < 24) {
      GTEST_SKIP() << "display is not a 24-bit TrueColor screen";
    }
  }
  std::unique_ptr<Display, DisplayCloser> display_;
};

}  // namespace

TEST_F(X11Capture, ImageSpansTheRootWindowAndShowsItsContent) {
  ColourWindow red(display_.get(), 40, 30, 120, 90, 0xd01030);
  ColourWindow green(display_.get(), 200, 150, 60, 40, 0x20c040);
  const RgbImage image = capture_all_monitors();

  XWindowAttributes root{};
  XGetWindowAttributes(display_.get(), DefaultRootWindow(display_.get()), &root);
  EXPECT_EQ(image.width, root.width);
  EXPECT_EQ(image.height, root.height);
  // Fatal, because the pixel checks below index into this buffer.
  ASSERT_EQ(image.pixels.size(), 3u * image.width * image.height);
  // Both windows at their places, with exact colours (the capture is lossless).
  EXPECT_TRUE(pixel_is(image, 40, 30, 0xd0, 0x10, 0x30, 0));
  // Last pixel inside the red window: 40 + 120 - 1 = 159 and 30 + 90 - 1 = 119.
  EXPECT_TRUE(pixel_is(image, 159, 119, 0xd0, 0x10, 0x30, 0));
  EXPECT_TRUE(pixel_is(image, 230, 170, 0x20, 0xc0, 0x40, 0));
  EXPECT_FALSE(pixel_is(image, 160, 120, 0xd0, 0x10, 0x30, 0)) << "just outside the red window";
}

TEST_F(X11Capture, FullscreenFrameIsAJpegOfTheScreen) {
  ColourWindow blue(display_.get(), 0, 0, 64, 64, 0x1040e0);
  // The process id keeps test runs at the same time from sharing a file.
  const fs::path target =
      fs::temp_directory_path() / ("olvara-fullscreen-" + std::to_string(::getpid()) + ".jpg");
  olvara::batch::_capture_fullscreen(target);
  std::ifstream in(target, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  fs::remove(target);
  const RgbImage decoded = decode_jpeg(bytes.str());
  EXPECT_EQ(decoded.width, DisplayWidth(display_.get(), DefaultScreen(display_.get())));
  EXPECT_EQ(decoded.height, DisplayHeight(display_.get(), DefaultScreen(display_.get())));
  // JPEG is lossy, hence the tolerance: red 16 may come back as 4 to 28. The point lies far enough
  // inside the 64x64 window that its edges do not bleed in.
  EXPECT_TRUE(pixel_is(decoded, 32, 32, 0x10, 0x40, 0xe0, 12));
}

TEST(ScreenCapture, WithoutDisplayIsAnOsError) {
  const char* old = std::getenv("DISPLAY");
  // Copied, since changing the environment may invalidate the pointer from getenv.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const char* value : {static_cast<const char*>(nullptr), ":4711"}) {
    set_env("DISPLAY", value ? std::optional<std::string>(value) : std::nullopt);
    try {
      capture_all_monitors();
      ADD_FAILURE() << "no error for DISPLAY=" << (value ? value : "(unset)");
    } catch (const OsError& error) {
      // The message must name the display that failed, or the variable itself when it is unset.
      EXPECT_NE(std::string(error.what()).find(value ? ":4711" : "DISPLAY"), std::string::npos)
          << error.what();
    }
  }
  // Tests that run later in this process need the original display back.
  set_env("DISPLAY", saved);
}

TEST(Jpeg, EncodesWhatItIsGiven) {
  // Four colour blocks, one per quarter; odd sizes on purpose.
  RgbImage image;
  // Neither side is a multiple of the 8-pixel JPEG block: 37 = 4 * 8 + 5 and 23 = 2 * 8 + 7, so
  // the edge blocks are only partly filled.
  image.width = 37;
  image.height = 23;
  image.pixels.resize(3 * 37 * 23);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      std::uint8_t* p = image.pixels.data() + 3 * (y * 37 + x);
      // Top left is 10,30,20, top right 240,30,200, bottom left 10,220,200 and bottom right
      // 240,220,20.
      const bool right = x >= 18, bottom = y >= 11;
      p[0] = right ? 240 : 10;
      p[1] = bottom ? 220 : 30;
      p[2] = (right != bottom) ? 200 : 20;
    }
  }
  const std::string bytes = encode_jpeg(image, 82);
  // Fatal, because with fewer than two bytes size() - 2 wraps around and substr throws.
  ASSERT_GE(bytes.size(), 4u);
  // A JPEG stream opens with the start-of-image marker FF D8, followed by the FF of the next
  // marker, and closes with FF D9.
  EXPECT_EQ(bytes.substr(0, 3), "\xff\xd8\xff");
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xff\xd9");
  const RgbImage decoded = decode_jpeg(bytes);
  EXPECT_EQ(decoded.width, 37);
  EXPECT_EQ(decoded.height, 23);
  EXPECT_TRUE(pixel_is(decoded, 4, 4, 10, 30, 20, 16));
  EXPECT_TRUE(pixel_is(decoded, 32, 18, 240, 220, 20, 16));
  // Off the diagonal, so swapped x and y would show here as 10,220,200; the two points above would
  // still match.
  EXPECT_TRUE(pixel_is(decoded, 32, 4, 240, 30, 200, 16));
}

TEST(Jpeg, RejectsImagesItCannotEncode) {
  RgbImage empty;
  EXPECT_THROW(encode_jpeg(empty, 82), ValueError);
  // A 2x2 image needs 3 * 2 * 2 = 12 bytes; this one is a byte short.
  RgbImage short_buffer{2, 2, std::vector<std::uint8_t>(11)};
  EXPECT_THROW(encode_jpeg(short_buffer, 82), ValueError);
  RgbImage fine{2, 2, std::vector<std::uint8_t>(12)};
  // The image is valid here, so only the quality of 0 can cause the error.
  EXPECT_THROW(encode_jpeg(fine, 0), ValueError);
  EXPECT_NO_THROW(encode_jpeg(fine, 100));
}
