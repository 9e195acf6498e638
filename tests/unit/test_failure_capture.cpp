// The failure recorder: its capture loop driven by a clock that only moves
// when the recorder waits or a screenshot "takes time", and its report page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "batch/failure_capture.hpp"
#include "batch/run_log.hpp"
#include "batch/sensitive_input.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixed_time.hpp"

namespace fs = std::filesystem;
using namespace olvara;
using namespace olvara::batch;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using olvara::test::read_file;
using olvara::test::write_file;

using olvara::test::fixed_time;

// A browser, a screen and a clock under the test's control. Every pass of
// the loop is counted by its waits; `pass` is the number of the pass under
// way (1 for the first).
struct FakeWorld {
  // The capture thread runs the services while the test may look on, so the lambdas hold this lock
  // whenever they touch the clock, the counters or the lists.
  std::mutex mutex;
  // Moves only by the seconds a wait asks for and by shot_costs, so a test can predict the length
  // of each wait.
  double now = 5000.0;
  std::vector<double> waits;
  // Goes up inside each wait, so the services called between two waits see the same number.
  int pass = 1;
  // The wait that reaches this count sets the stop signal. The default is an upper bound for tests
  // in which the frame limit should end the loop first.
  int stop_after_waits = 1000;
  // What the world looks like in a given pass.
  std::function<bool(int)> endpoint = [](int) { return true; };
  // Like endpoint, this hook runs under the lock and must not take it again. The two hooks below
  // run without it and may throw to play a failing browser.
  std::function<bool(int)> window = [](int) { return false; };
  std::function<void(int)> bring_to_front = [](int) {};
  std::function<void(int)> tab_shot = [](int) {};
  // Seconds that the n-th screenshot takes (1-based); 0 when not listed.
  std::vector<double> shot_costs;
  // Copied when services() is called, so a test has to set it before that.
  bool window_services = false;

  int probes = 0, fronts = 0, pins = 0, shots = 0, opened = 0;
  std::vector<platform::WindowHandle> released;
  std::vector<fs::path> opened_pages;

  // The lambdas keep a pointer to this object, so the world has to outlive the FailureCapture that
  // uses them. The tests declare it first, which makes it the last to be destroyed.
  FailureCaptureServices services() {
    FailureCaptureServices s;
    s.monotonic_seconds = [this] {
      std::lock_guard lock(mutex);
      return now;
    };
    // Returns at once: the wait is only written down and added to the clock, so long intervals
    // cost no real time.
    s.wait_for_stop = [this](CaptureStopSignal& stop, double seconds) {
      std::lock_guard lock(mutex);
      waits.push_back(seconds);
      now += seconds;
      ++pass;
      if (static_cast<int>(waits.size()) >= stop_after_waits) stop.set();
      return stop.is_set();
    };
    s.debug_available = [this](int) {
      std::lock_guard lock(mutex);
      ++probes;
      return endpoint(pass);
    };
    s.bring_debug_target_to_front = [this](int) {
      int p;
      {
        std::lock_guard lock(mutex);
        // Counted before the hook runs, so a call that throws counts as well.
        ++fronts;
        p = pass;
      }
      bring_to_front(p);
      return true;
    };
    s.window_services = window_services;
    s.pin_browser_window = [this]() -> std::optional<platform::WindowHandle> {
      std::lock_guard lock(mutex);
      ++pins;
      if (!window(pass)) return std::nullopt;
      // The handle is the same in each pass, which lets a test see whether the recorder keeps it
      // once or several times.
      return platform::WindowHandle{0x4711};
    };
    s.release_window = [this](platform::WindowHandle w) {
      std::lock_guard lock(mutex);
      released.push_back(w);
    };
    s.capture_browser_tab = [this](int, const fs::path& target) {
      int p;
      {
        std::lock_guard lock(mutex);
        p = pass;
      }
      // A hook that throws leaves here before the counter, the clock and the file are touched, so
      // shots counts only pictures that were taken.
      tab_shot(p);
      std::lock_guard lock(mutex);
      ++shots;
      // The counter is already raised: the second screenshot reads shot_costs[1], and one past the
      // end of the list costs nothing.
      if (static_cast<std::size_t>(shots) <= shot_costs.size()) now += shot_costs[shots - 1];
      // The text tells a tab picture from a full-screen one and gives its number, so a test can
      // read from a frame where it came from.
      write_file(target, "tab " + std::to_string(shots));
    };
    s.capture_fullscreen = [this](const fs::path& target) {
      std::lock_guard lock(mutex);
      ++shots;
      write_file(target, "screen " + std::to_string(shots));
    };
    s.find_ffmpeg = [] { return std::optional<std::string>(); };
    s.open_page = [this](const fs::path& page) {
      std::lock_guard lock(mutex);
      opened_pages.push_back(page);
    };
    return s;
  }
};

// Waits (real time, bounded) until the capture thread has ended on its own.
void wait_for_thread_end(const FailureCapture& capture) {
  // The thread itself runs in real time even when its clock is fake, so the poll needs a limit: 20
  // seconds, with a look every 5 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (capture.capture_thread_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // ASSERT leaves only this helper; the calling test goes on with its own checks.
  ASSERT_FALSE(capture.capture_thread_running()) << "capture thread did not end";
}

// Gives each test an empty root folder, a fixed date and time, and known values of the global
// settings for sensitive input and console output. TearDown sets the globals back, because later
// tests in the same process share them.
class FailureCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_clock([] { return fixed_time(); });
    SENSITIVE_INPUT_ACTIVE = false;
    root_ = fs::temp_directory_path() /
            ("olvara-capture-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    CONSOLE_OUTPUT = false;
  }
  void TearDown() override {
    core::set_clock({});
    SENSITIVE_INPUT_ACTIVE = false;
    LOG_PATH.clear();
    CONSOLE_OUTPUT = true;
    fs::remove_all(root_);
  }
  fs::path root_;
};

std::vector<std::string> frame_files(const fs::path& dir) {
  std::vector<std::string> names;
  // Throws when the folder is missing, so an empty result also proves that the folder was made.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(FailureCaptureTest, FolderNamesComeFromTheStartTime) {
  FakeWorld world;
  FailureCapture capture(root_, 9223, SCREENSHOT_INTERVAL_SECONDS, SCREENSHOT_MAX_FRAMES,
                         SCREENSHOT_VIDEO_FPS, world.services());
  // The fixed clock stands at 15 December 2026, 06:05:09, which gives 20261215-060509.
  EXPECT_EQ(capture.report_dir(), root_ / "olvara_fehlerberichte" / "20261215-060509");
  EXPECT_EQ(capture.frames_dir(), capture.report_dir() / "screenshots");
  // Nothing is created before start.
  EXPECT_FALSE(fs::exists(root_ / "olvara_fehlerberichte"));
}

TEST_F(FailureCaptureTest, FirstFrameWaitsForControlAndPassesDoNotDrift) {
  FakeWorld world;
  // The endpoint answers from the third pass on; no window services.
  world.endpoint = [](int pass) { return pass >= 3; };
  // The second screenshot is slow: the pass after it follows directly.
  world.shot_costs = {0.3, 1.5, 0.3};
  // One second between passes, three frames at most. The passes begin at 5000, 5001, 5002, 5003
  // and 5004.5: pass 3 spends 0.3 and waits 0.7, pass 4 spends 1.5, more than the interval, and
  // waits 0 instead of a negative time, pass 5 spends 0.3 and waits 0.7.
  FailureCapture capture(root_, 9223, 1.0, 3, 10, world.services());
  capture.start();
  wait_for_thread_end(capture);

  // Two passes without a browser took nothing and waited the full interval;
  // each later pass waited the interval minus its own duration.
  EXPECT_THAT(world.waits, ElementsAre(DoubleNear(1.0, 1e-9), DoubleNear(1.0, 1e-9),
                                       DoubleNear(0.7, 1e-9), 0.0, DoubleNear(0.7, 1e-9)));
  EXPECT_EQ(capture.frame_count(), 3);
  EXPECT_THAT(frame_files(capture.frames_dir()),
              ElementsAre("screen_000001.jpg", "screen_000002.jpg", "screen_000003.jpg"));
  // The number in the text shows that no earlier picture was taken and thrown away.
  EXPECT_EQ(read_file(capture.frames_dir() / "screen_000001.jpg"), "tab 1");
  EXPECT_TRUE(capture.browser_fallback_used());
  EXPECT_TRUE(capture.browser_window_control_used());
  EXPECT_EQ(world.pins, 0) << "no window services: no pinning";
  EXPECT_TRUE(capture.capture_errors().empty());

  // After the last frame the thread has ended on its own: no more passes.
  const int probes = world.probes;
  capture.stop();
  capture.stop();
  EXPECT_EQ(world.probes, probes);
}

TEST_F(FailureCaptureTest, SensitiveInputPausesScreenshotsAndWindows) {
  // The run with the clear flag is the counterpart: it shows that the zeros of the first run come
  // from the flag and not from a world in which nothing could be captured.
  for (bool sensitive : {true, false}) {
    SCOPED_TRACE(sensitive ? "flag set" : "flag clear");
    SENSITIVE_INPUT_ACTIVE = sensitive;
    FakeWorld world;
    world.window_services = true;
    world.window = [](int) { return true; };
    // With the flag set no frame is taken, so the frame limit cannot end the loop; the fourth wait
    // does.
    world.stop_after_waits = 4;
    // The clock is fixed, so both runs get the same folder name and need roots of their own.
    FailureCapture capture(root_ / (sensitive ? "a" : "b"), 9223, 1.0, 600, 10, world.services());
    capture.start();
    wait_for_thread_end(capture);
    capture.stop();
    if (sensitive) {
      // Four passes went by, each a plain wait of one interval.
      EXPECT_THAT(world.waits, ElementsAre(1.0, 1.0, 1.0, 1.0));
      // Not even the endpoint may be asked while the flag is set. None of the four counters can be
      // negative, so one sum covers them.
      EXPECT_EQ(world.probes + world.fronts + world.pins + world.shots, 0);
      EXPECT_EQ(capture.frame_count(), 0);
      EXPECT_TRUE(frame_files(capture.frames_dir()).empty());
      EXPECT_FALSE(capture.browser_window_control_used());
    } else {
      EXPECT_EQ(capture.frame_count(), 4);
      EXPECT_EQ(world.pins, 4);
    }
  }
}

TEST_F(FailureCaptureTest, KeepAliveErrorsAreLimitedButTheDisableMessageIsNot) {
  FakeWorld world;
  world.window_services = true;
  // Fails in each of the nine passes, but the recorder keeps only the first five of these errors.
  world.bring_to_front = [](int pass) { throw OsError("Endpunkt weg " + std::to_string(pass)); };
  // The browser window shows up in pass 7; its first screenshot fails.
  world.window = [](int pass) { return pass >= 7; };
  world.tab_shot = [](int) { throw RuntimeError("Chrome lieferte keinen Screenshot."); };
  // In passes 1 to 6 the endpoint answers, but the browser does not come to the front and no
  // window is found, so no screenshot is tried. Pass 7 tries one and fails; passes 8 and 9 show
  // what still runs afterwards.
  world.stop_after_waits = 9;
  FailureCapture capture(root_, 9223, 1.0, 600, 10, world.services());
  capture.start();
  wait_for_thread_end(capture);

  const std::vector<std::string> errors = capture.capture_errors();
  // Five keep-alive errors from passes 1 to 5 and the disable message from pass 7, which is added
  // although the limit is reached. The size is asserted because the next lines index into the
  // list.
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors[0], "Browserfenster konnte nicht nach vorn geholt werden: Endpunkt weg 1");
  EXPECT_EQ(errors[4], "Browserfenster konnte nicht nach vorn geholt werden: Endpunkt weg 5");
  EXPECT_EQ(errors[5],
            "Browser-/Vollbild-Screenshot fehlgeschlagen (Chrome lieferte keinen Screenshot.); "
            "laufende Aufnahme deaktiviert, damit der OLVARA-Browser nicht gestoert wird.");
  EXPECT_TRUE(capture.capture_disabled());
  EXPECT_EQ(capture.frame_count(), 0);
  // Recording stays off, the keep-alive goes on in every pass.
  EXPECT_EQ(world.shots, 0);
  EXPECT_EQ(world.fronts, 9);
  EXPECT_TRUE(capture.browser_window_control_used());

  // The pinned window is released once, at stop.
  EXPECT_THAT(capture.pinned_windows(), ElementsAre(platform::WindowHandle{0x4711}));
  // The handle is kept after the thread has ended and goes only with this call. However often the
  // window was found, it is listed and released once.
  capture.stop();
  EXPECT_TRUE(capture.pinned_windows().empty());
  EXPECT_THAT(world.released, ElementsAre(platform::WindowHandle{0x4711}));
}

TEST_F(FailureCaptureTest, WithoutEndpointOnlyAPinnedWindowGivesControl) {
  FakeWorld world;
  world.window_services = true;
  world.endpoint = [](int) { return false; };
  world.window = [](int pass) { return pass >= 2; };
  world.stop_after_waits = 3;
  FailureCapture capture(root_, 9223, 1.0, 600, 10, world.services());
  capture.start();
  wait_for_thread_end(capture);
  // Pass 1: no window, no frame. Passes 2 and 3: pinned, full-screen frames.
  EXPECT_EQ(capture.frame_count(), 2);
  // Frames are numbered by pictures taken, not by passes: pass 1 took none, so pass 2 writes
  // number 1.
  EXPECT_EQ(read_file(capture.frames_dir() / "screen_000001.jpg"), "screen 1");
  EXPECT_FALSE(capture.browser_fallback_used());
  EXPECT_EQ(capture._capture_source_label(),
            "Vollbild, Browser waehrend der Aufnahme im Vordergrund");
  EXPECT_EQ(world.fronts, 0);
}

TEST_F(FailureCaptureTest, ReportPageMatchesFixture) {
  FakeWorld world;
  // The error text carries characters that HTML treats specially, so a missing escape would show
  // up in the comparison. Only the first pass fails, so the later ones can still take the two
  // frames.
  world.bring_to_front = [](int pass) {
    if (pass == 1) throw OsError("Verbindung <abgelehnt> & \"weg\"");
  };
  FailureCapture capture(root_, 9223, 0.5, 2, 10, world.services());
  capture.start();
  wait_for_thread_end(capture);

  const fs::path log = root_ / "anderer_name.log";
  // The log mixes markup, a CR LF line end and a byte that is not valid UTF-8, so the comparison
  // covers how the page shows each of them.
  write_file(log, "[06:05:09] Start\n[06:05:10] Paket <b>eins</b>\r\n[06:05:11] Fehler \xff!\n");
  write_file(root_ / "olvara_batch_report.txt", "ERROR: Paket eins -> kaputt\n");
  write_file(root_ / "leer.txt", "");
  // Of the three extra files one has text, one does not exist and one is empty.
  const fs::path page = capture.finalize_failure(
      "OLVARA Log Batch meldet Fehler", "Mindestens ein Paket endete mit ERROR.\n'Zeile' 2", log,
      {root_ / "olvara_batch_report.txt", root_ / "olvara_erkennung_pruefung.txt",
       root_ / "leer.txt"});

  EXPECT_EQ(page, capture.report_dir() / "index.html");
  std::string expected =
      read_file(fs::path(OLVARA_SOURCE_DIR) / "tests/fixtures/failure_report_index.html");
  const std::string placeholder = "{REPORT_DIR}";
  // The path holds the process id and differs from run to run, so the fixture has a placeholder
  // for it. It has to be there: without it find gives npos and replace throws.
  expected.replace(expected.find(placeholder), placeholder.size(),
                   platform::path_to_utf8(capture.report_dir()));
  // The fixture file ends with a line end; the page does not.
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(expected.back(), '\n');
  expected.pop_back();
  EXPECT_EQ(read_file(page), expected);
  EXPECT_THAT(world.opened_pages, ElementsAre(page));
}

TEST_F(FailureCaptureTest, FinalizeWithoutFramesTriesOneLastTabScreenshot) {
  struct Case {
    const char* name;
    bool last_shot_works;
  };
  for (const Case& c : {Case{"works", true}, Case{"fails", false}}) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    bool first = true;
    // The first call throws in both cases and switches the recording off in pass 1. The next call
    // comes from finalize_failure and succeeds only in the first case.
    world.tab_shot = [&](int) {
      if (first || !c.last_shot_works) {
        first = false;
        throw RuntimeError("kein Tab");
      }
    };
    // In pass 2 the hook would already succeed in the first case, so a recording that was still on
    // would add a frame too many.
    world.stop_after_waits = 2;
    FailureCapture capture(root_ / c.name, 9223, 1.0, 600, 10, world.services());
    capture.start();
    wait_for_thread_end(capture);
    ASSERT_TRUE(capture.capture_disabled());
    const fs::path page = capture.finalize_failure("T", "D");
    const std::string html = read_file(page);
    if (c.last_shot_works) {
      EXPECT_EQ(capture.frame_count(), 1);
      EXPECT_THAT(html, HasSubstr("<span>Browser-Tab</span>"));
      EXPECT_THAT(html, HasSubstr("<img src=\"screenshots/screen_000001.jpg\""));
      EXPECT_THAT(html, HasSubstr("ffmpeg wurde nicht gefunden"));
    } else {
      EXPECT_EQ(capture.frame_count(), 0);
      EXPECT_THAT(html, HasSubstr("Letzter Browser-Screenshot fehlgeschlagen: kein Tab"));
      EXPECT_THAT(html, HasSubstr("<p>Kein Screenshot wurde erzeugt.</p>"));
      EXPECT_THAT(html, ::testing::Not(HasSubstr("Erste Screenshots")));
    }
  }
}

TEST_F(FailureCaptureTest, PageThatCannotBeOpenedIsLogged) {
  LOG_PATH = root_ / "olvara_batch_run.log";
  FakeWorld world;
  FailureCaptureServices services = world.services();
  services.open_page = [](const fs::path&) { throw OsError("kein Standardprogramm"); };
  FailureCapture capture(root_, 9223, 1.0, 600, 10, services);
  // Nothing was started, so finalize_failure has to make the report folder itself. The failure to
  // open the page ends up in the log and does not leave the call as an exception.
  const fs::path page = capture.finalize_failure("T", "D", LOG_PATH);
  EXPECT_TRUE(fs::exists(page));
  EXPECT_THAT(read_file(LOG_PATH),
              HasSubstr("] Fehlerbericht konnte nicht automatisch geoeffnet werden: "
                        "kein Standardprogramm\n"));
}

TEST_F(FailureCaptureTest, UnwritableRootStartsNoThreadAndWritesNoReport) {
  // The root is a file: no folder can be made below it.
  const fs::path file_root = root_ / "datei";
  write_file(file_root, "x");
  FakeWorld world;
  FailureCapture capture(file_root, 9223, 1.0, 600, 10, world.services());
  // The failed folder is reported through capture_errors, not by an exception.
  capture.start();
  EXPECT_FALSE(capture.capture_thread_running());
  ASSERT_EQ(capture.capture_errors().size(), 1u);
  EXPECT_THAT(capture.capture_errors()[0],
              ::testing::StartsWith("Aufnahmeordner konnte nicht angelegt werden: "));
  // The path comes back although nothing was written there, so a caller cannot take it as proof
  // that the page exists.
  const fs::path page = capture.finalize_failure("T", "D");
  EXPECT_EQ(page, capture.report_dir() / "index.html");
  EXPECT_FALSE(fs::exists(page));
  EXPECT_TRUE(world.opened_pages.empty());
}

TEST_F(FailureCaptureTest, DiscardLeavesOnlyOlderReports) {
  for (bool older_report : {false, true}) {
    SCOPED_TRACE(older_report ? "with an older report" : "alone");
    const fs::path root = root_ / (older_report ? "older" : "alone");
    const fs::path reports = root / "olvara_fehlerberichte";
    if (older_report) write_file(reports / "20261214-060000" / "index.html", "alt");
    FakeWorld world;
    world.stop_after_waits = 2;
    FailureCapture capture(root, 9223, 1.0, 2, 10, world.services());
    capture.start();
    wait_for_thread_end(capture);
    ASSERT_EQ(capture.frame_count(), 2);
    capture.discard();
    // The second call finds the folder already gone and has to do nothing.
    capture.discard();
    EXPECT_FALSE(fs::exists(capture.report_dir()));
    // The common parent folder goes too once it is empty; an older report in it keeps it in place.
    EXPECT_EQ(fs::exists(reports), older_report);
    if (older_report) {
      EXPECT_TRUE(fs::exists(reports / "20261214-060000" / "index.html"));
    }
  }
}

TEST_F(FailureCaptureTest, StopEndsAThreadThatWaitsForTheNextPass) {
  // The real clock and wait: stop interrupts the one-second wait at once.
  FakeWorld world;
  FailureCaptureServices services = world.services();
  FailureCaptureServices real = FailureCaptureServices::system();
  services.monotonic_seconds = real.monotonic_seconds;
  services.wait_for_stop = real.wait_for_stop;
  // With 30 seconds between passes the thread is in its long wait soon after the first frame,
  // which is when stop is called.
  auto capture = std::make_unique<FailureCapture>(root_, 9223, 30.0, 600, 10, services);
  capture->start();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (capture->frame_count() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(capture->frame_count(), 1);
  capture->stop();
  EXPECT_FALSE(capture->capture_thread_running());
  capture.reset();
}

// The thread that `stop` gave up on goes on while the process exits; the
// probe lets it take CDP_LOCK and write RUN_HEALTH after the static objects
// were destroyed. The sanitizers of this build report any touch of a
// destroyed object and end the probe with an error code.
TEST(FailureCaptureExit, ThreadStillBusyAtExitTouchesNoDestroyedObject) {
  const fs::path root = test::make_temp_dir("olvara-capture-exit");
  // The probe is a program of its own, expected next to this test binary, because static objects
  // are destroyed only when a process exits.
  const fs::path probe = platform::executable_path().parent_path() / "capture_exit_probe";
  const platform::CapturedRun run =
      platform::run_and_capture({platform::path_to_utf8(probe), platform::path_to_utf8(root),
                                 std::to_string(test::free_loopback_port())},
                                platform::Seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Without this check a probe whose thread never got to its step would pass as well, having
  // touched nothing.
  EXPECT_THAT(run.output, HasSubstr("Schritt beendet")) << "the step did not run during the exit";
  EXPECT_THAT(run.output, Not(HasSubstr("Sanitizer")));
  fs::remove_all(root);
}

TEST(FailureCaptureHelpers, ReadTail) {
  const fs::path dir = fs::temp_directory_path() / ("olvara-tail-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string many;
  for (int i = 1; i <= 130; ++i) many += "Zeile " + std::to_string(i) + "\n";
  write_file(dir / "viele.txt", many);
  // The breaks are CR LF, CR, the UTF-8 bytes of U+2028 and LF, which gives five lines. The lone
  // \x85 is not valid UTF-8, so it is replaced and does not split. The literal is cut in pieces
  // because a following d or e would be read as part of the hex escape.
  write_file(dir / "gemischt.txt",
             "a\r\nb\rc\xe2\x80\xa8"
             "d\x85\n\xff"
             "e");
  write_file(dir / "leer.txt", "");

  // No path, a missing file and an empty file give an empty text rather than an exception.
  EXPECT_EQ(_read_tail({}, 120), "");
  EXPECT_EQ(_read_tail(dir / "fehlt.txt", 120), "");
  EXPECT_EQ(_read_tail(dir / "leer.txt", 120), "");
  const std::string tail = _read_tail(dir / "viele.txt", 120);
  EXPECT_TRUE(tail.starts_with("Zeile 11\nZeile 12\n")) << tail.substr(0, 30);
  EXPECT_TRUE(tail.ends_with("\nZeile 130"));
  // Every kind of line break splits; a stray byte becomes U+FFFD.
  EXPECT_EQ(_read_tail(dir / "gemischt.txt", 3), "c\nd\ufffd\n\ufffde");
  EXPECT_EQ(_read_tail(dir / "gemischt.txt", 120), "a\nb\nc\nd\ufffd\n\ufffde");
  fs::remove_all(dir);
}

TEST(FailureCaptureHelpers, BrowserWindowIsChosenByFoldedTitle) {
  using platform::TopLevelWindow;
  struct Case {
    std::vector<TopLevelWindow> windows;
    std::optional<platform::WindowHandle> chosen;
  };
  // Both "olvara" and "chrome" have to be in the same title, in any case; in the third list they
  // are spread over two windows, so none is chosen. Of several matches the first in the list wins.
  const Case cases[] = {
      {{{1, "Editor"}, {2, "OLVARA Kundenportal - Google Chrome"}}, 2},
      {{{3, "olvara – GOOGLE CHROME"}}, 3},
      {{{5, "OLVARA Kundenportal - Mozilla Firefox"}, {6, "Google Chrome"}}, std::nullopt},
      {{{7, "OLVARA - Chrome"}, {8, "OLVARA - Chrome"}}, 7},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_choose_olvara_browser_window(c.windows), c.chosen)
        << (c.windows.empty() ? "" : c.windows[0].title);
  }
}

TEST(FailureCaptureHelpers, HtmlEscapeCoversQuotes) {
  // The ampersand of the input is escaped once, and those of the new entities are left alone, so
  // nothing gets escaped twice.
  EXPECT_EQ(html_escape("<a href=\"x\">Tom's & Jerry</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom&#x27;s &amp; Jerry&lt;/a&gt;");
}

TEST(FailureCaptureHelpers, FfmpegIsTheFirstCandidateThatAnswersVersion) {
  const fs::path dir = fs::temp_directory_path() / ("olvara-ffmpeg-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const auto old_path = platform::get_env("PATH");
  struct Case {
    const char* script;  // body of the fake "ffmpeg", or nothing
    bool found;
  };
  // The first script exits with 0 only when its first argument is -version, so a hit proves how it
  // was called. The second can be started but fails, which rules it out.
  const Case cases[] = {
      {"[ \"$1\" = -version ] && exit 0; exit 4", true},
      {"exit 3", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script ? c.script : "no ffmpeg");
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.script) {
      write_file(dir / "ffmpeg", std::string("#!/bin/sh\n") + c.script + "\n");
      fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
    }
    // Only the test folder is on the path, so an installed ffmpeg is not found through it. The
    // scripts still run, as they name the shell by its full path and need only its built-in
    // commands.
    platform::set_env("PATH", dir.string());
    const std::optional<std::string> found = _find_ffmpeg();
    // PATH belongs to the whole process, so it is restored before the checks.
    platform::set_env("PATH", old_path);
    if (c.found) {
      EXPECT_EQ(found, (dir / "ffmpeg").string());
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
  fs::remove_all(dir);
}
