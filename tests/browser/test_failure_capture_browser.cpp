// The failure recorder against a real Chromium: the tab screenshot, and the
// capture thread taking frames from the browser and pausing while
// credentials are on screen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "batch/failure_capture.hpp"
#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "batch/sensitive_input.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/files.hpp"
#include "tests/support/jpeg_decode.hpp"

namespace fs = std::filesystem;
using namespace olvara;
using namespace olvara::batch;

namespace {

using olvara::test::read_file;

using olvara::test::decode_jpeg;

// A portal-like page in one strong colour.
const char* PAGE =
    "data:text/html,<title>OLVARA Kundenportal</title>"
    "<body style='margin:0;background:%23c81e3c'></body>";

class FailureCaptureBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::Chromium::Options options;
    options.start_url = PAGE;
    chromium_ = test::Chromium::start(options);
  }
  static void TearDownTestSuite() { chromium_.reset(); }
  void SetUp() override {
    root_ = test::make_temp_dir("olvara-capture-browser");
    CONSOLE_OUTPUT = false;
    SENSITIVE_INPUT_ACTIVE = false;
    // The page may still be loading right after the start.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto tabs = core::chrome_debug_tabs(chromium_->port());
      if (!tabs.empty() && tabs[0].value("title", "") == "OLVARA Kundenportal") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void TearDown() override {
    SENSITIVE_INPUT_ACTIVE = false;
    CONSOLE_OUTPUT = true;
    fs::remove_all(root_);
  }
  static std::unique_ptr<test::Chromium> chromium_;
  fs::path root_;
};

std::unique_ptr<test::Chromium> FailureCaptureBrowser::chromium_;

}  // namespace

TEST_F(FailureCaptureBrowser, TabScreenshotIsAJpegOfThePage) {
  const fs::path target = root_ / "tab.jpg";
  _capture_browser_tab(chromium_->port(), target);
  const platform::RgbImage image = decode_jpeg(read_file(target));
  ASSERT_GT(image.width, 100);
  ASSERT_GT(image.height, 100);
  const unsigned char* centre =
      image.pixels.data() + 3 * ((image.height / 2) * image.width + image.width / 2);
  EXPECT_NEAR(centre[0], 0xc8, 12);
  EXPECT_NEAR(centre[1], 0x1e, 12);
  EXPECT_NEAR(centre[2], 0x3c, 12);
}

TEST_F(FailureCaptureBrowser, TabScreenshotWithoutBrowserNamesTheMissingTab) {
  try {
    _capture_browser_tab(test::free_loopback_port(), root_ / "tab.jpg");
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Kein OLVARA-Browsertab fuer Screenshot-Fallback gefunden.");
  }
  EXPECT_FALSE(fs::exists(root_ / "tab.jpg"));
}

TEST_F(FailureCaptureBrowser, RecorderTakesBrowserFramesAndPausesForCredentials) {
  RUN_HEALTH.reset();
  // The real services, with the passes made visible: every wait of the loop
  // and every probe of the endpoint is counted.
  FailureCaptureServices services = FailureCaptureServices::system();
  services.open_page = [](const fs::path&) {};
  auto waits = std::make_shared<std::atomic<int>>(0);
  auto probes = std::make_shared<std::atomic<int>>(0);
  services.wait_for_stop = [waits, real = services.wait_for_stop](CaptureStopSignal& stop,
                                                                  double seconds) {
    ++*waits;
    return real(stop, seconds);
  };
  services.debug_available = [probes, real = services.debug_available](int port) {
    ++*probes;
    return real(port);
  };
  FailureCapture capture(root_, chromium_->port(), 0.2, 600, 10, services);
  capture.start();

  auto wait_for = [](const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return capture.frame_count() >= 3; }))
      << "frames: " << capture.frame_count();
  EXPECT_TRUE(capture.browser_fallback_used());
  EXPECT_TRUE(capture.browser_window_control_used());
  // The keep-alive placed the window through the browser commands.
  EXPECT_EQ(RUN_HEALTH.get("window_maximize_attempted"), HealthValue(true));

  // While credentials are on screen no frame is taken and the browser is not
  // asked anything. The pass under way when the flag is set ends with its
  // wait; from the next wait on, the loop is paused.
  SENSITIVE_INPUT_ACTIVE = true;
  const int waits_at_flag = *waits;
  ASSERT_TRUE(wait_for([&] { return *waits >= waits_at_flag + 2; }));
  const int paused_frames = capture.frame_count();
  const int paused_probes = *probes;
  const int paused_waits = *waits;
  ASSERT_TRUE(wait_for([&] { return *waits >= paused_waits + 5; }));
  EXPECT_EQ(capture.frame_count(), paused_frames);
  EXPECT_EQ(*probes, paused_probes);
  SENSITIVE_INPUT_ACTIVE = false;
  ASSERT_TRUE(wait_for([&] { return capture.frame_count() >= paused_frames + 2; }));

  capture.stop();
  const int frames = capture.frame_count();
  // Numbered from 1 without gaps, each a JPEG.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(capture.frames_dir())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, frames);
  for (int i = 1; i <= frames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "screen_%06d.jpg", i);
    EXPECT_EQ(read_file(capture.frames_dir() / name).substr(0, 2), "\xff\xd8") << name;
  }
  EXPECT_TRUE(capture.capture_errors().empty()) << capture.capture_errors().front();

  capture.discard();
  EXPECT_FALSE(fs::exists(root_ / "olvara_fehlerberichte"));
}
