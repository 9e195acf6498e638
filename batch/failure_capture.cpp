/*
 * Records a batch run as numbered JPEG frames on a background thread and, when the run failed,
 * turns them into a film and an HTML page. Starting creates the frames folder and the thread; a
 * pass of its loop first tries to bring the browser forward and then takes a frame from the tab or
 * the whole screen. Thread and owner share one State object: one mutex guards the counters, errors
 * and pinned windows, a second one with a condition variable reports the end of the thread.
 * Discarding and reporting both stop the thread first, then remove the folder or fill it. The
 * recorder reaches browser, screen, windows and ffmpeg through replaceable function objects.
 */
#include "batch/failure_capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "batch/browser_commands.hpp"
#include "batch/credentials.hpp"
#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "batch/sensitive_input.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/portal.hpp"
#include "core/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/jpeg.hpp"
#include "platform/process.hpp"
#include "platform/program_search.hpp"
#include "platform/screen_capture.hpp"
#include "platform/system.hpp"
#include "platform/thread_name.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

// Used for the folder on disk and for the relative links on the page, so both change together.
constexpr std::string_view SCREENSHOTS_DIR_NAME = "screenshots";
constexpr std::string_view VIDEO_FILE_NAME = "olvara_fehlerfilm.mp4";
constexpr std::string_view PAGE_FILE_NAME = "index.html";
// Must stay equal to frame_name(1): the last-try screenshot is stored under this name and ffmpeg
// starts reading at number 1.
constexpr std::string_view FIRST_FRAME_NAME = "screen_000001.jpg";
// How long one "-version" or "where.exe" look-up may take.
constexpr platform::Seconds FFMPEG_PROBE_TIMEOUT{5.0};

// The zero padding makes name order equal to capture order and matches the "screen_%06d.jpg"
// pattern given to ffmpeg: index 7 gives screen_000007.jpg.
std::string frame_name(int index) { return fmt::format("screen_{:06d}.jpg", index); }

// "{exc}" of the messages: the error's own message, or its type and message
// when it has none.
std::string exc_text(const std::exception& error) { return error_text(error); }

// The pattern is a run-time value, so fmt checks it only when called. It receives six integers in
// the order year, month, day, hour, minute, second; a pattern asking for more makes fmt throw.
std::string local_stamp(core::WallClock::time_point when, const char* pattern) {
  const core::LocalTime t = core::to_local(when);
  return fmt::format(fmt::runtime(pattern), t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Swaps an OsError for one whose message names the target path, which then reaches the error list
// or the caller. Other exception types pass through unchanged.
void write_bytes(const fs::path& target, std::string_view bytes) {
  try {
    platform::write_file_unsynced(target, bytes);
  } catch (const OsError&) {
    throw OsError("Datei konnte nicht geschrieben werden: " + platform::path_to_utf8(target));
  }
}

// A value that is no object, a missing member and a member that is no string all give the same
// empty text, so callers need just one check for empty.
std::string member_text(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Names of the screenshot files in `dir` ("screen_*.jpg"), in name order.
std::vector<std::string> screenshot_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::string unreadable;  // a folder that cannot be listed shows no pictures
  for (const platform::FolderEntry& entry : platform::try_list_folder_entries(dir, unreadable)) {
    std::string name = platform::path_to_utf8(entry.path.filename());
    // 11 is the length of "screen_" (7) plus ".jpg" (4). What stands between the two is not
    // checked, so other files with this prefix and ending would be listed too.
    if (name.size() >= 11 && name.starts_with("screen_") && name.ends_with(".jpg")) {
      names.push_back(std::move(name));
    }
  }
  // The sort makes the order independent of the folder listing; the page relies on it when it
  // keeps just the first names.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// --- Stop signal ---------------------------------------------------------------------

void CaptureStopSignal::set() {
  {
    // The flag changes under the mutex, so a waiter cannot miss it between testing the flag and
    // going to sleep. The notification follows after the unlock, so a woken thread does not run
    // straight into a held lock.
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool CaptureStopSignal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

// The predicate covers spurious wake-ups and lets a signal set before the call return at once.
// With zero or negative seconds the call just reads the flag.
bool CaptureStopSignal::wait_for(double seconds) {
  std::unique_lock lock(mutex_);
  if (seconds > 0) {
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
  }
  return set_;
}

// --- Services ------------------------------------------------------------------------

FailureCaptureServices FailureCaptureServices::system() {
  FailureCaptureServices services;
  // The count starts at an arbitrary point, so just differences between two readings mean
  // anything. A change of the system's wall clock does not disturb them.
  services.monotonic_seconds = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  services.wait_for_stop = [](CaptureStopSignal& stop, double seconds) {
    return stop.wait_for(seconds);
  };
  services.debug_available = core::chrome_debug_available;
  services.bring_debug_target_to_front = _bring_debug_target_to_front;
  services.window_services = platform::has_window_services();
  services.pin_browser_window = _pin_olvara_browser_window;
  services.release_window = platform::release_window_topmost;
  services.capture_browser_tab = _capture_browser_tab;
  services.capture_fullscreen = _capture_fullscreen;
  services.find_ffmpeg = _find_ffmpeg;
  services.open_page = [](const fs::path& page) {
    platform::open_with_default_handler(platform::path_to_utf8(page));
  };
  return services;
}

// --- Shared state of the recorder and its thread -------------------------------------

struct FailureCapture::State {
  // Fixed at construction.
  fs::path root;
  // The constructor overwrites these values before any thread exists, and nothing writes them
  // afterwards; that is why both sides may read them without the mutex.
  int debug_port = 0;
  double interval_seconds = SCREENSHOT_INTERVAL_SECONDS;
  int max_frames = SCREENSHOT_MAX_FRAMES;
  int video_fps = SCREENSHOT_VIDEO_FPS;
  core::WallClock::time_point started_at;
  fs::path report_dir;
  fs::path frames_dir;
  FailureCaptureServices services;
  // Shares of the process-wide objects that a capture step touches: a
  // thread that outlives `stop` at the end of the process keeps them alive
  // while the static objects are destroyed around it.
  std::shared_ptr<std::recursive_mutex> cdp_lock = cdp_lock_owner();
  std::shared_ptr<RunHealth> run_health = run_health_owner();

  // Has its own mutex, so it is used without holding the one below. It cannot be reset: a start
  // after a stop yields a thread whose loop ends at once.
  CaptureStopSignal stop;

  // Guarded by `mutex`: shared between the thread and the report writer.
  mutable std::mutex mutex;
  // Also the number of the newest frame file: the next frame is frame_count + 1, and the count
  // rises only after that file was written.
  int frame_count = 0;
  std::vector<std::string> capture_errors;
  // Set by the first failed capture and not cleared again. The loop keeps running and still looks
  // after the browser window, but takes no more frames.
  bool capture_disabled = false;
  bool browser_fallback_used = false;
  bool browser_window_control_used = false;
  // Holds each handle once, although the same window is normally pinned again on later passes.
  std::vector<platform::WindowHandle> pinned_windows;
  // Set once the pinned windows were released: a window that a late thread
  // pins after that is released at once instead of staying in front.
  bool windows_released = false;

  // Only the thread touches this: no keep-alive yet, or its monotonic time.
  std::optional<double> last_keepalive;

  // Set when the thread ends; `stop` waits for it.
  std::mutex done_mutex;
  std::condition_variable done_changed;
  // Guarded by done_mutex, not by mutex.
  bool running = false;

  // The limit compares against the whole list, whatever kind of entries it holds. With five
  // entries present a limited message is dropped, while an unlimited one is still added. Takes the
  // mutex itself, so callers must not hold it.
  void add_error(std::string message, bool limited) {
    std::lock_guard lock(mutex);
    if (limited && capture_errors.size() >= CAPTURE_ERROR_LIMIT) return;
    capture_errors.push_back(std::move(message));
  }

  int frames() const {
    std::lock_guard lock(mutex);
    return frame_count;
  }

  // Ends on the stop signal or when max_frames frames exist. An error in one pass is noted and the
  // loop goes on with the next.
  void run() {
    while (!stop.is_set() && frames() < max_frames) {
      // While this flag is set, a pass neither touches the browser window nor takes a picture; it
      // waits one interval and looks again.
      if (SENSITIVE_INPUT_ACTIVE.load()) {
        if (services.wait_for_stop(stop, interval_seconds)) break;
        continue;
      }
      // Taken before the window handling, so that its time counts towards the interval as well as
      // that of the screenshot.
      const double started = services.monotonic_seconds();
      try {
        const bool control = _keep_browser_visible_for_capture();
        // The first frame waits until the browser was brought under control, so the screen is not
        // recorded before the portal shows up. Once one frame exists, later passes capture even
        // when control fails.
        if (control || frames() > 0) _capture_frame();
      } catch (const std::exception& error) {
        add_error("Screenshot fehlgeschlagen: " + exc_text(error), true);
      }
      const double spent = services.monotonic_seconds() - started;
      // Takes the time already spent off the pause to keep the rhythm. At an interval of 1.0 s, a
      // pass of 0.3 s waits 0.7 s; one of 1.4 s waits 0 s, which still checks the stop signal.
      if (services.wait_for_stop(stop, std::max(0.0, interval_seconds - spent))) break;
    }
  }

  // Returns whether the browser is reachable or was brought forward; the caller uses that to
  // decide on the first frame. Expected failures become error entries instead of ending the pass.
  bool _keep_browser_visible_for_capture() {
    const double now = services.monotonic_seconds();
    // Limits how often the window is raised. At an interval of 0.5 s, passes at 0, 0.5 and 1.0 s
    // raise it at 0 and 1.0, since 0.5 is below 0.8. A pass in between reports only whether the
    // debug endpoint answers.
    if (last_keepalive && now - *last_keepalive < WINDOW_KEEPALIVE_INTERVAL_SECONDS) {
      return services.debug_available(debug_port);
    }
    // Stamped before the attempts, so a failed one also has to wait for the next turn.
    last_keepalive = now;

    // Without the debug endpoint the window can be found only by its title, which needs window
    // services. If that fails too, there is no control over the browser.
    if (!services.debug_available(debug_port)) {
      if (!services.window_services) return false;
      try {
        if (!_pin_olvara_browser_window()) return false;
      } catch (const std::exception& error) {
        add_error("Browserfenster konnte ohne Debug-Port nicht topmost gesetzt werden: " +
                      exc_text(error),
                  true);
        return false;
      }
      // Locked only now because _pin_olvara_browser_window and add_error lock this mutex
      // themselves; it is not recursive, so holding it earlier would deadlock.
      std::lock_guard lock(mutex);
      browser_window_control_used = true;
      return true;
    }

    bool result = false;
    try {
      result = services.bring_debug_target_to_front(debug_port);
    } catch (const std::exception& error) {
      add_error("Browserfenster konnte nicht nach vorn geholt werden: " + exc_text(error), true);
      result = false;
    }
    // Tried in addition to the debug call, whatever that gave. One success of the two is enough,
    // and a failed pin does not undo the other's success.
    if (services.window_services) {
      try {
        if (_pin_olvara_browser_window()) result = true;
      } catch (const std::exception& error) {
        add_error("Browserfenster konnte nicht topmost gesetzt werden: " + exc_text(error), true);
      }
    }
    if (result) {
      std::lock_guard lock(mutex);
      browser_window_control_used = true;
    }
    return result;
  }

  // True when a window was pinned; records it for the release.
  bool _pin_olvara_browser_window() {
    const std::optional<platform::WindowHandle> window = services.pin_browser_window();
    if (!window) return false;
    bool release_now = false;
    {
      // The check and the insertion share one lock with the swap in _release_topmost_windows. A
      // window therefore either gets into the list before the release or is recognised here as
      // late.
      std::lock_guard lock(mutex);
      if (windows_released) {
        release_now = true;
      } else if (std::find(pinned_windows.begin(), pinned_windows.end(), *window) ==
                 pinned_windows.end()) {
        pinned_windows.push_back(*window);
      }
    }
    if (release_now) services.release_window(*window);
    return true;
  }

  void _release_topmost_windows() {
    std::vector<platform::WindowHandle> windows;
    {
      std::lock_guard lock(mutex);
      // Swapping leaves the list empty, so a second call releases nothing twice. The service calls
      // run after the lock is gone, so they do not block readers of the state.
      windows.swap(pinned_windows);
      windows_released = true;
    }
    for (platform::WindowHandle window : windows) {
      try {
        services.release_window(window);
      } catch (...) {
        // Releasing is best effort; the window may be gone.
      }
    }
  }

  // Takes the next number under the lock but captures without it, so a slow screenshot does not
  // block the getters or the report.
  void _capture_frame() {
    int index = 0;
    {
      std::lock_guard lock(mutex);
      if (capture_disabled) return;
      index = frame_count + 1;
    }
    const fs::path target = frames_dir / frame_name(index);
    bool from_browser = false;
    try {
      // Decided anew for each frame, so one recording can mix tab pictures and full-screen
      // pictures.
      if (services.debug_available(debug_port)) {
        services.capture_browser_tab(debug_port, target);
        from_browser = true;
      } else {
        services.capture_fullscreen(target);
      }
    } catch (const std::exception& error) {
      std::lock_guard lock(mutex);
      // The message is pushed directly because add_error would lock the same mutex again. It also
      // bypasses the limit, so the reason for the end of the recording gets into the report even
      // after many earlier errors.
      capture_disabled = true;
      capture_errors.push_back("Browser-/Vollbild-Screenshot fehlgeschlagen (" + exc_text(error) +
                               "); laufende Aufnahme deaktiviert, damit der OLVARA-Browser nicht "
                               "gestoert wird.");
      return;
    }
    std::lock_guard lock(mutex);
    if (from_browser) browser_fallback_used = true;
    // Raised only after the file was written, so a failed capture does not use up a number and the
    // sequence ffmpeg reads has no gap.
    frame_count = index;
  }

  void mark_running(bool value) {
    {
      std::lock_guard lock(done_mutex);
      running = value;
    }
    done_changed.notify_all();
  }

  // True at once when no thread was ever started or it has already ended; false only when the time
  // runs out first.
  bool wait_until_ended(double seconds) {
    std::unique_lock lock(done_mutex);
    return done_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [this] { return !running; });
  }

  bool is_running() {
    std::lock_guard lock(done_mutex);
    return running;
  }
};

// --- FailureCapture ---------------------------------------------------------------------

FailureCapture::FailureCapture(fs::path root, int debug_port, double interval_seconds,
                               int max_frames, int video_fps, FailureCaptureServices services)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.root = std::move(root);
  s.debug_port = debug_port;
  s.interval_seconds = interval_seconds;
  s.max_frames = max_frames;
  s.video_fps = video_fps;
  s.started_at = core::now();
  // Built from s.root, because the parameter was moved from above. The stamp uses digits and a
  // hyphen only, as Windows allows no colon in folder names, and such names sort by time.
  s.report_dir = s.root / FAILURE_REPORT_DIR_NAME /
                 local_stamp(s.started_at, "{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}");
  s.frames_dir = s.report_dir / SCREENSHOTS_DIR_NAME;
  s.services = std::move(services);
}

// A std::thread destroyed while still joinable terminates the process; stop joins or detaches it
// first.
FailureCapture::~FailureCapture() { stop(); }

void FailureCapture::start() {
  // A thread that ended by itself stays joinable until stop, so reaching max_frames does not allow
  // a restart. The second test covers a thread that stop detached and that is still busy.
  if (thread_.joinable() || state_->is_running()) return;
  try {
    platform::create_folders(state_->frames_dir);
  } catch (const std::exception& error) {
    state_->add_error("Aufnahmeordner konnte nicht angelegt werden: " + exc_text(error), false);
    return;
  }
  // Must come before the thread is created. If the thread set it, a stop right after start could
  // read "not running" and then block in join without a time limit.
  state_->mark_running(true);
  // The thread holds the state by itself; it never reaches back to this object.
  thread_ = std::thread([state = state_] {
    platform::set_current_thread_name(std::string(CAPTURE_THREAD_NAME));
    try {
      state->run();
    } catch (...) {
      // run() handles the errors of a pass; nothing else may end the process.
    }
    // Freed here, on this thread, while its storage is certainly alive.
    core::release_http_thread_handle();
    state->mark_running(false);
  });
}

void FailureCapture::stop() {
  // Comes first because it also wakes the thread from its pause between frames.
  state_->stop.set();
  if (thread_.joinable()) {
    // join has no time-out, so the wait uses the running flag. Once that is cleared, the thread
    // has nearly finished and join returns quickly.
    if (state_->wait_until_ended(CAPTURE_STOP_WAIT_SECONDS)) {
      thread_.join();
    } else {
      // Still inside a capture step (its own time-outs bound it): it finishes
      // on the shared state and must not hold up the end of the process.
      thread_.detach();
    }
  }
  // Done after the wait, so that windows pinned by the last pass are in the list. For a detached
  // thread, windows_released takes over.
  state_->_release_topmost_windows();
}

// The thread is stopped first, as it would otherwise go on writing frames into the folder being
// removed.
void FailureCapture::discard() {
  stop();
  platform::remove_tree_best_effort(state_->report_dir);
  // The reports' folder goes with the last report in it.
  platform::remove_empty_folder(state_->root / FAILURE_REPORT_DIR_NAME);
}

fs::path FailureCapture::finalize_failure(const std::string& title, const std::string& detail,
                                          const fs::path& log_path,
                                          const std::vector<fs::path>& extra_paths) {
  stop();
  State& s = *state_;
  // Worked out before anything can fail, since the path is returned even when the folder cannot be
  // created.
  const fs::path page = s.report_dir / PAGE_FILE_NAME;
  try {
    platform::create_folders(s.report_dir);
  } catch (const std::exception&) {
    return page;
  }

  bool last_try = false;
  {
    std::lock_guard lock(s.mutex);
    // True only when a capture was attempted and failed before any frame existed. A run that never
    // got hold of the browser has capture_disabled false and gets no last try.
    last_try = s.frame_count == 0 && s.capture_disabled;
  }
  if (last_try) {
    try {
      // Goes to the tab only, with no full-screen substitute. The lock is taken after the capture,
      // and it is released before the handler runs, so add_error can lock there.
      s.services.capture_browser_tab(s.debug_port, s.frames_dir / FIRST_FRAME_NAME);
      std::lock_guard lock(s.mutex);
      s.frame_count = 1;
      s.browser_fallback_used = true;
    } catch (const std::exception& error) {
      s.add_error("Letzter Browser-Screenshot fehlgeschlagen: " + exc_text(error), false);
    }
  }

  // The film comes before the page because the page embeds its path and note. A failed ffmpeg run
  // comes back as a note, so the page is still written.
  const VideoResult video = _build_video();
  _write_html(title, detail, log_path, extra_paths, video);
  try {
    s.services.open_page(page);
  } catch (const std::exception& error) {
    log("Fehlerbericht konnte nicht automatisch geoeffnet werden: " + exc_text(error));
  }
  return page;
}

VideoResult FailureCapture::_build_video() {
  State& s = *state_;
  if (frame_count() == 0) return {std::nullopt, "Kein Screenshot wurde erzeugt."};
  const std::optional<std::string> ffmpeg = s.services.find_ffmpeg();
  if (!ffmpeg) {
    return {std::nullopt,
            "ffmpeg wurde nicht gefunden; der Fehlerbericht enthaelt die Einzelbilder."};
  }
  const fs::path video = s.report_dir / VIDEO_FILE_NAME;
  // Both sides are rounded down to even numbers, which yuv420p needs because it halves the colour
  // planes: a height of 767 gives trunc(383.5)*2 = 766. With the default settings 600 frames at 10
  // per second give a film of 60 s, ten times as fast as the recording. "-y" keeps ffmpeg from
  // asking before it overwrites a file.
  const std::vector<std::string> args{
      *ffmpeg,
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-framerate",
      std::to_string(s.video_fps),
      "-start_number",
      "1",
      "-i",
      platform::path_to_utf8(s.frames_dir / "screen_%06d.jpg"),
      "-vf",
      "scale=trunc(iw/2)*2:trunc(ih/2)*2",
      "-pix_fmt",
      "yuv420p",
      platform::path_to_utf8(video),
  };
  platform::ProcessOptions options;
  options.hide_console = true;
  options.working_dir = s.report_dir;
  // A failed or cut-off run can leave a broken file behind; the folder holds
  // a video only when ffmpeg succeeded.
  auto failed = [&video](std::string note) {
    platform::remove_file(video);
    return VideoResult{std::nullopt, std::move(note)};
  };
  platform::CapturedRun run;
  try {
    run = platform::run_and_capture(args, platform::Seconds(FFMPEG_TIMEOUT_SECONDS), options);
  } catch (const std::exception& error) {
    return failed("Film konnte nicht erzeugt werden: " + exc_text(error));
  }
  // An empty exit code means the run was cut off by the time-out. This has to be tested before the
  // code is dereferenced below.
  if (!run.exit_code) {
    return failed(fmt::format(
        "Film konnte nicht erzeugt werden: ffmpeg wurde nach {:g} Sekunden abgebrochen.",
        FFMPEG_TIMEOUT_SECONDS));
  }
  if (*run.exit_code != 0) {
    // Standard output and error arrive as one stream; with these arguments
    // ffmpeg writes nothing but its error messages.
    return failed(fmt::format("ffmpeg endete mit Exitcode {}: {}", *run.exit_code,
                              core::text::trim(run.output)));
  }
  return {video, fmt::format("Film erzeugt mit {} Bildern pro Sekunde.", s.video_fps)};
}

fs::path FailureCapture::_write_html(const std::string& title, const std::string& detail,
                                     const fs::path& log_path,
                                     const std::vector<fs::path>& extra_paths,
                                     const VideoResult& video) {
  const State& s = *state_;
  int frames = 0;
  std::vector<std::string> errors;
  {
    // Copies count and errors in one step, so the page shows a matching pair even if a detached
    // thread is still adding to them. The rest of the page is built without the lock.
    std::lock_guard lock(s.mutex);
    frames = s.frame_count;
    errors = s.capture_errors;
  }
  std::vector<std::string> lines{
      "<!doctype html>",
      "<html lang=\"de\">",
      "<head>",
      "<meta charset=\"utf-8\">",
      "<title>OLVARA Fehlerbericht</title>",
      "<style>",
      "body { margin: 0; font-family: \"Segoe UI\", Arial, sans-serif; color: #17202a; "
      "background: #f6f7f9; }",
      "main { max-width: 1180px; margin: 0 auto; padding: 28px; }",
      "h1 { font-size: 26px; margin: 0 0 8px; }",
      "h2 { font-size: 18px; margin: 28px 0 10px; }",
      ".meta, pre, .panel { background: #fff; border: 1px solid #d8dee7; border-radius: 6px; "
      "padding: 14px; }",
      ".meta { display: grid; grid-template-columns: 190px 1fr; gap: 8px 14px; }",
      "pre { overflow: auto; white-space: pre-wrap; }",
      "video { max-width: 100%; background: #111; border-radius: 6px; }",
      ".frames { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); "
      "gap: 12px; }",
      ".frames img { width: 100%; border: 1px solid #d8dee7; border-radius: 4px; background: "
      "#fff; }",
      "a { color: #075c65; }",
      "</style>",
      "</head>",
      "<body>",
      "<main>",
      "<h1>" + html_escape(title) + "</h1>",
      "<div class=\"meta\">",
  };
  // Inserts the value as it is, so callers escape free text first; the values made only of fixed
  // words and numbers need no escaping.
  auto meta = [&lines](std::string_view label, const std::string& value) {
    lines.push_back("<b>" + std::string(label) + "</b>");
    lines.push_back("<span>" + value + "</span>");
  };
  meta("Start",
       html_escape(local_stamp(s.started_at, "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}")));
  meta("Screenshots", fmt::format("{} von maximal {}", frames, s.max_frames));
  meta("Aufnahme", fmt::format("Alle {:g} Sekunden, Film: {} Bilder pro Sekunde",
                               s.interval_seconds, s.video_fps));
  meta("Quelle", html_escape(_capture_source_label()));
  meta("Ordner", html_escape(platform::path_to_utf8(s.report_dir)));
  lines.push_back("</div>");

  lines.push_back("<h2>Fehler</h2>");
  lines.push_back("<pre>" + html_escape(detail) + "</pre>");

  lines.push_back("<h2>Film</h2>");
  // The source is the bare file name, because page and film lie in the same folder; the report
  // folder can be moved as a whole. The note below appears with or without a film.
  if (video.path && platform::file_info(*video.path).is_file()) {
    lines.push_back("<video src=\"" + html_escape(platform::path_to_utf8(video.path->filename())) +
                    "\" controls></video>");
  }
  lines.push_back("<p>" + html_escape(video.note) + "</p>");

  if (!errors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (i) joined += '\n';
      joined += errors[i];
    }
    lines.push_back("<h2>Aufnahme-Hinweise</h2>");
    lines.push_back("<pre>" + html_escape(joined) + "</pre>");
  }

  // An empty result drops the whole section. For an extra file that exists but is empty, the
  // heading is still shown.
  const std::string log_tail = _read_tail(log_path, REPORT_TAIL_LINES);
  if (!log_tail.empty()) {
    lines.push_back("<h2>" + std::string(RUN_LOG_FILE_NAME) + "</h2>");
    lines.push_back("<pre>" + html_escape(log_tail) + "</pre>");
  }

  for (const fs::path& extra : extra_paths) {
    if (extra.empty() || platform::file_info(extra).kind == platform::FileInfo::Kind::None) {
      continue;
    }
    lines.push_back("<h2>" + html_escape(platform::path_to_utf8(extra.filename())) + "</h2>");
    lines.push_back("<pre>" + html_escape(_read_tail(extra, REPORT_TAIL_LINES)) + "</pre>");
  }

  // Read from the folder rather than derived from frame_count, so the page links only files found
  // there.
  std::vector<std::string> names = screenshot_names(s.frames_dir);
  if (!names.empty()) {
    // Cuts at the end of the sorted list: of 600 frames, screen_000001.jpg to screen_000050.jpg
    // remain.
    if (names.size() > REPORT_THUMBNAILS) names.resize(REPORT_THUMBNAILS);
    lines.push_back("<h2>Erste Screenshots</h2>");
    lines.push_back("<div class=\"frames\">");
    for (const std::string& name : names) {
      const std::string escaped = html_escape(name);
      // Joined with "/" by hand because this is a relative URL, where the separator does not
      // depend on the platform.
      const std::string source = html_escape(std::string(SCREENSHOTS_DIR_NAME) + "/" + name);
      lines.push_back("<a href=\"" + source + "\"><img src=\"" + source + "\" alt=\"" + escaped +
                      "\"></a>");
    }
    lines.push_back("</div>");
  }

  lines.push_back("</main>");
  lines.push_back("</body>");
  lines.push_back("</html>");

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  const fs::path page = s.report_dir / PAGE_FILE_NAME;
  write_bytes(page, text);
  return page;
}

// One tab picture is enough for "Browser-Tab", even if other frames show the whole screen. Window
// control counts only when no frame came from the tab.
std::string FailureCapture::_capture_source_label() const {
  std::lock_guard lock(state_->mutex);
  if (state_->browser_fallback_used) return "Browser-Tab";
  if (state_->browser_window_control_used) {
    return "Vollbild, Browser waehrend der Aufnahme im Vordergrund";
  }
  return "Vollbild";
}

// This getter and the others without a lock return values fixed at construction. The references
// stay valid as long as this object lives.
const fs::path& FailureCapture::root() const { return state_->root; }
int FailureCapture::debug_port() const { return state_->debug_port; }
double FailureCapture::interval_seconds() const { return state_->interval_seconds; }
int FailureCapture::max_frames() const { return state_->max_frames; }
int FailureCapture::video_fps() const { return state_->video_fps; }
core::WallClock::time_point FailureCapture::started_at() const { return state_->started_at; }
const fs::path& FailureCapture::report_dir() const { return state_->report_dir; }
const fs::path& FailureCapture::frames_dir() const { return state_->frames_dir; }
int FailureCapture::frame_count() const { return state_->frames(); }

// Returns a copy, since a reference would be read after the lock is gone.
std::vector<std::string> FailureCapture::capture_errors() const {
  std::lock_guard lock(state_->mutex);
  return state_->capture_errors;
}

bool FailureCapture::capture_disabled() const {
  std::lock_guard lock(state_->mutex);
  return state_->capture_disabled;
}

bool FailureCapture::browser_fallback_used() const {
  std::lock_guard lock(state_->mutex);
  return state_->browser_fallback_used;
}

bool FailureCapture::browser_window_control_used() const {
  std::lock_guard lock(state_->mutex);
  return state_->browser_window_control_used;
}

// Empty after stop, which takes the handles out of the list.
std::vector<platform::WindowHandle> FailureCapture::pinned_windows() const {
  std::lock_guard lock(state_->mutex);
  return state_->pinned_windows;
}

bool FailureCapture::capture_thread_running() const { return state_->is_running(); }

// --- Helpers ---------------------------------------------------------------------------

bool _bring_debug_target_to_front(int port) {
  // The result says that a portal tab exists, not that its window really moved.
  if (!core::choose_olvara_tab(core::chrome_debug_tabs(port))) return false;
  try {
    normalize_debug_browser_window(port);
  } catch (const std::exception&) {
    // The window stays where it is; the tab is there all the same.
  }
  return true;
}

std::optional<platform::WindowHandle> _choose_olvara_browser_window(
    const std::vector<platform::TopLevelWindow>& windows) {
  // Both words are required, so a Chrome window showing another page is passed over. Among several
  // matches the order of the list decides.
  for (const platform::TopLevelWindow& window : windows) {
    const std::string folded = core::text::case_fold(window.title);
    if (folded.find("olvara") != std::string::npos && folded.find("chrome") != std::string::npos) {
      return window.handle;
    }
  }
  return std::nullopt;
}

std::optional<platform::WindowHandle> _pin_olvara_browser_window() {
  const std::optional<platform::WindowHandle> window =
      _choose_olvara_browser_window(platform::visible_top_level_windows());
  if (!window) return std::nullopt;
  platform::pin_window_topmost(*window);
  return window;
}

void _capture_browser_tab(int port, const fs::path& target) {
  namespace browser = core::browser;
  // Held from the choice of the tab until the file is written, so other users of this lock cannot
  // send commands in between. Waiting for it can delay the capture thread beyond an interval.
  std::lock_guard lock(CDP_LOCK);
  const std::optional<Json> tab = core::choose_olvara_tab(core::chrome_debug_tabs(port));
  if (!tab) throw RuntimeError("Kein OLVARA-Browsertab fuer Screenshot-Fallback gefunden.");
  const std::string ws_url = member_text(*tab, browser::TARGET_WS_URL);
  if (ws_url.empty()) throw RuntimeError("OLVARA-Browsertab hat keine WebSocket-Debug-URL.");

  Json params = Json::object();
  params["format"] = "jpeg";
  params["quality"] = SCREENSHOT_JPEG_QUALITY;
  params["fromSurface"] = true;
  params["captureBeyondViewport"] = false;
  const Json answer = core::cdp_command(ws_url, browser::PAGE_CAPTURE_SCREENSHOT, params,
                                        CDP_COMMAND_TIMEOUT_SECONDS);
  // An error answer is reported as such before the data is looked at; otherwise it would end as a
  // mere missing screenshot.
  if (auto error = answer.find("error"); error != answer.end()) throw CdpProtocolError(*error);
  std::string data;
  // A missing result, a missing data member and empty data all lead to the same error below.
  if (auto result = answer.find("result"); result != answer.end()) {
    data = member_text(*result, "data");
  }
  if (data.empty()) throw RuntimeError("Chrome lieferte keinen Screenshot.");
  // The argument is decoded before write_bytes runs, so a decoding error leaves no file behind.
  write_bytes(target, base64_decode_strict(data));
}

// Needs neither debug endpoint nor CDP_LOCK. Image and JPEG are finished in memory before the file
// is touched.
void _capture_fullscreen(const fs::path& target) {
  const platform::RgbImage image = platform::capture_all_monitors();
  write_bytes(target, platform::encode_jpeg(image, SCREENSHOT_JPEG_QUALITY));
}

// The order of the candidates is the order of preference: fixed install folders, then the lines of
// where.exe, then the search path. A probe rather than a mere look for the file decides.
std::optional<std::string> _find_ffmpeg() {
  std::vector<std::string> candidates;
#ifdef _WIN32
  candidates = {
      "C:\\Tools\\ffmpeg\\bin\\ffmpeg.exe",
      "C:\\ProgramData\\chocolatey\\bin\\ffmpeg.exe",
      "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe",
  };
  try {
    const platform::CapturedRun where =
        platform::run_and_capture({"where.exe", "ffmpeg"}, FFMPEG_PROBE_TIMEOUT);
    // An empty exit code, as after a time-out, does not compare equal to 0, so such a run adds no
    // candidates. The same holds for the probe below.
    if (where.exit_code == 0) {
      // where.exe also lists the current folder, which whoever started us
      // chose: a program lying there must not be run as ffmpeg.
      const fs::path current = platform::current_folder();
      for (const std::string& line : core::text::split_lines(where.output)) {
        std::string trimmed = core::text::trim(line);
        if (trimmed.empty()) continue;
        const fs::path folder = platform::path_from_utf8(trimmed).parent_path();
        if (!current.empty() && platform::same_file(folder, current)) continue;
        candidates.push_back(std::move(trimmed));
      }
    }
  } catch (const std::exception&) {
    // No where.exe: the search path below still counts.
  }
#endif
  if (auto found = platform::find_program_on_search_path("ffmpeg")) {
    candidates.push_back(platform::path_to_utf8(*found));
  }

  std::set<std::string> tried;
  for (const std::string& candidate : candidates) {
    // The search path often repeats a line of where.exe; skipping it saves another probe of up to
    // 5 s. The comparison is by exact text.
    if (!tried.insert(candidate).second) continue;
    try {
      const platform::CapturedRun probe =
          platform::run_and_capture({candidate, "-version"}, FFMPEG_PROBE_TIMEOUT);
      if (probe.exit_code == 0) return candidate;
    } catch (const std::exception&) {
      // Cannot be started: the next candidate.
    }
  }
  return std::nullopt;
}

std::string _read_tail(const fs::path& path, std::size_t lines) {
  if (path.empty() || platform::file_info(path).kind == platform::FileInfo::Kind::None) return {};
  std::string bytes;
  try {
    bytes = platform::read_file_shared(path);
  } catch (const std::exception& error) {
    return "Datei konnte nicht gelesen werden: " + exc_text(error);
  }
  const std::vector<std::string> all =
      core::text::split_lines(core::text::decode_utf8_lossy(bytes));
  // The comparison keeps the unsigned subtraction from wrapping around. With 300 lines and a limit
  // of 120 the tail starts at index 180; with 80 lines it starts at 0.
  const std::size_t first = all.size() > lines ? all.size() - lines : 0;
  std::string tail;
  for (std::size_t i = first; i < all.size(); ++i) {
    if (i > first) tail += '\n';
    tail += all[i];
  }
  return tail;
}

}  // namespace olvara::batch
