// The failure report's video, made by the real ffmpeg from real JPEG frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "batch/failure_capture.hpp"
#include "batch/run_log.hpp"
#include "platform/jpeg.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using namespace olvara;
using namespace olvara::batch;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using olvara::test::read_file;

// A frame of odd size (the video filter rounds it down to even numbers) in
// a grey that changes with the index.
std::string frame_jpeg(int index) {
  platform::RgbImage image;
  image.width = 65;
  image.height = 47;
  image.pixels.assign(3 * 65 * 47, static_cast<std::uint8_t>(40 * index));
  return platform::encode_jpeg(image, SCREENSHOT_JPEG_QUALITY);
}

class FailureVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("olvara-video-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    CONSOLE_OUTPUT = false;
    ASSERT_TRUE(_find_ffmpeg()) << "ffmpeg is needed (scripts/install-deps installs it)";
  }
  void TearDown() override {
    CONSOLE_OUTPUT = true;
    fs::remove_all(root_);
  }

  // Records `frames` frames through the capture thread, each written by
  // `frame(index)` as if it were the browser's screenshot, and finishes the
  // report with the real ffmpeg.
  std::unique_ptr<FailureCapture> record(int frames, std::function<std::string(int)> frame) {
    FailureCaptureServices services = FailureCaptureServices::system();
    services.open_page = [](const fs::path&) {};
    services.debug_available = [](int) { return true; };
    services.bring_debug_target_to_front = [](int) { return true; };
    services.monotonic_seconds = [] { return 0.0; };
    services.wait_for_stop = [](CaptureStopSignal& stop, double) { return stop.is_set(); };
    auto index = std::make_shared<int>(0);
    services.capture_browser_tab = [index, frame](int, const fs::path& target) {
      std::ofstream(target, std::ios::binary) << frame(++*index);
    };
    auto capture = std::make_unique<FailureCapture>(root_, 9223, 1.0, frames, 10, services);
    capture->start();
    for (int i = 0; i < 4000 && capture->capture_thread_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(capture->frame_count(), frames);
    return capture;
  }
  fs::path root_;
};

}  // namespace

TEST_F(FailureVideo, FramesBecomeAVideoOfAllFrames) {
  auto capture = record(3, frame_jpeg);
  const fs::path page = capture->finalize_failure("Titel", "Detail");
  const fs::path video = capture->report_dir() / "olvara_fehlerfilm.mp4";
  ASSERT_TRUE(fs::exists(video));
  EXPECT_EQ(read_file(video).substr(4, 4), "ftyp") << "an MP4 file";
  // Every frame made it into the video, at the even size.
  const auto probe = platform::run_and_capture(
      {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=width,height,nb_read_frames", "-of", "csv=p=0", video.string()},
      platform::Seconds(60));
  ASSERT_EQ(probe.exit_code, 0) << probe.output;
  EXPECT_EQ(probe.output, "64,46,3\n");

  EXPECT_THAT(read_file(page),
              HasSubstr("\n<h2>Film</h2>\n<video src=\"olvara_fehlerfilm.mp4\" controls>"
                        "</video>\n<p>Film erzeugt mit 10 Bildern pro Sekunde.</p>\n"));
}

TEST_F(FailureVideo, FailingFfmpegLeavesItsMessageAndNoVideo) {
  // The frames are no JPEGs at all: ffmpeg has nothing to encode.
  auto capture = record(2, [](int) { return std::string("kein Bild"); });
  const VideoResult result = capture->_build_video();
  EXPECT_EQ(result.path, std::nullopt);
  EXPECT_THAT(result.note, StartsWith("ffmpeg endete mit Exitcode 1: "));
  EXPECT_GT(result.note.size(), std::string("ffmpeg endete mit Exitcode 1: ").size())
      << "ffmpeg's own message follows";
  EXPECT_FALSE(fs::exists(capture->report_dir() / "olvara_fehlerfilm.mp4"))
      << "no half-written video is left behind";

  const std::string html = read_file(capture->finalize_failure("Titel", "Detail"));
  EXPECT_THAT(html, Not(HasSubstr("<video")));
  EXPECT_THAT(html, HasSubstr("<p>ffmpeg endete mit Exitcode 1: "));
}
