// The failure recorder of a batch run.
//
// From the start of the run a background thread takes about one screenshot
// a second (a screenshot of the portal tab while the browser's debug
// endpoint answers, else the whole screen) and keeps the browser window in
// front. At the end the run either discards everything (it succeeded) or
// turns the screenshots into a report folder
//
//   <root>/olvara_fehlerberichte/<YYYYmmdd-HHMMSS>/
//       screenshots/screen_000001.jpg ...
//       olvara_fehlerfilm.mp4          (when ffmpeg is there and succeeds)
//       index.html                     (the failure page, opened by itself)
//
// Usage by the run:
//   FailureCapture capture(root, port);
//   capture.start();
//   ...
//   ok ? capture.discard() : capture.finalize_failure(title, detail, LOG_PATH, extras);
//
// Threads: the capture thread shares its state with this object through a
// shared_ptr, so a thread that is still busy when `stop` gives up waiting
// keeps that state alive by itself; it is detached and never holds up the
// end of the process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/html.hpp"
#include "core/clock.hpp"
#include "platform/windows.hpp"

namespace olvara::batch {

inline constexpr double SCREENSHOT_INTERVAL_SECONDS = 1.0;
inline constexpr int SCREENSHOT_MAX_FRAMES = 600;
inline constexpr int SCREENSHOT_VIDEO_FPS = 10;
inline constexpr std::string_view FAILURE_REPORT_DIR_NAME = "olvara_fehlerberichte";
inline constexpr double WINDOW_KEEPALIVE_INTERVAL_SECONDS = 0.8;

// Quality of every screenshot, from the browser and from the screen.
inline constexpr int SCREENSHOT_JPEG_QUALITY = 82;
// Name of the capture thread.
inline constexpr std::string_view CAPTURE_THREAD_NAME = "olvara-failure-capture";
// How long `stop` waits for the capture thread.
inline constexpr double CAPTURE_STOP_WAIT_SECONDS = 5.0;
// Lines of the run log and of each report file shown on the page.
inline constexpr std::size_t REPORT_TAIL_LINES = 120;
// Screenshots shown as thumbnails on the page.
inline constexpr std::size_t REPORT_THUMBNAILS = 50;
// Entries of the loop and keep-alive messages kept in the error list.
inline constexpr std::size_t CAPTURE_ERROR_LIMIT = 5;
// Time-out of the video encoding.
inline constexpr double FFMPEG_TIMEOUT_SECONDS = 300.0;

// The stop signal of the capture thread: set once, waited for with a time-out.
class CaptureStopSignal {
 public:
  void set();
  bool is_set() const;
  // Waits up to `seconds` (nothing for zero or less) for the signal; true when it is set.
  bool wait_for(double seconds);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Everything through which the recorder touches the clock, the browser, the
// screen, the windows and outside programs. `system()` gives the real ones;
// tests replace single members (a clock that only moves when told, a
// browser endpoint that answers on demand).
struct FailureCaptureServices {
  // Seconds of a monotonic clock.
  std::function<double()> monotonic_seconds;
  // Waits up to the given seconds for the stop signal; true when it is set.
  std::function<bool(CaptureStopSignal&, double)> wait_for_stop;
  // Whether the browser's debug endpoint answers on the port.
  std::function<bool(int)> debug_available;
  // _bring_debug_target_to_front.
  std::function<bool(int)> bring_debug_target_to_front;
  // Whether this system can pin windows of other programs (Windows).
  bool window_services = false;
  // _pin_olvara_browser_window: the handle of the pinned window, or nothing
  // when no window matched; errors reach the caller.
  std::function<std::optional<platform::WindowHandle>()> pin_browser_window;
  // Takes a pinned window's topmost state away again; never fails.
  std::function<void(platform::WindowHandle)> release_window;
  // _capture_browser_tab and _capture_fullscreen into the given JPEG file.
  std::function<void(int, const std::filesystem::path&)> capture_browser_tab;
  std::function<void(const std::filesystem::path&)> capture_fullscreen;
  // _find_ffmpeg.
  std::function<std::optional<std::string>()> find_ffmpeg;
  // Opens the finished page with the desktop's default handler.
  std::function<void(const std::filesystem::path&)> open_page;

  static FailureCaptureServices system();
};

// Outcome of the video step: the video's path when one was made, and the
// note shown under "Film".
struct VideoResult {
  std::optional<std::filesystem::path> path;
  std::string note;
};

class FailureCapture {
 public:
  // Fixes the folder names from the current time (core::now()); starts nothing.
  FailureCapture(std::filesystem::path root, int debug_port,
                 double interval_seconds = SCREENSHOT_INTERVAL_SECONDS,
                 int max_frames = SCREENSHOT_MAX_FRAMES, int video_fps = SCREENSHOT_VIDEO_FPS,
                 FailureCaptureServices services = FailureCaptureServices::system());
  // Stops the thread as `stop` does.
  ~FailureCapture();
  FailureCapture(const FailureCapture&) = delete;
  FailureCapture& operator=(const FailureCapture&) = delete;

  // Creates frames_dir and starts the capture thread. When the folder cannot
  // be created, records "Aufnahmeordner konnte nicht angelegt werden: {exc}"
  // and starts nothing. A second call does nothing.
  void start();
  // Sets the stop signal, waits up to 5 s for the thread, then releases the
  // pinned windows. A thread still busy after the wait is left to finish on
  // its own. Harmless to call again.
  void stop();
  // `stop`, then removes report_dir and, when it is then empty, the
  // "olvara_fehlerberichte" folder. Errors are ignored.
  void discard();
  // `stop`, then writes the report (one last tab screenshot when recording
  // was disabled before any frame, the video, the page), opens the page and
  // returns its path. When report_dir cannot be created, returns the path of
  // its "index.html" without writing anything. `log_path` may be empty;
  // `extra_paths` are files whose last lines the page shows when they exist.
  // Errors while writing the page reach the caller.
  std::filesystem::path finalize_failure(
      const std::string& title, const std::string& detail,
      const std::filesystem::path& log_path = {},
      const std::vector<std::filesystem::path>& extra_paths = {});

  // --- Pieces of the report (used by finalize_failure) -------------------------

  // Makes olvara_fehlerfilm.mp4 from the screenshots with ffmpeg (300 s
  // time-out, in report_dir, without a console window).
  VideoResult _build_video();
  // Writes report_dir/index.html and returns its path.
  std::filesystem::path _write_html(const std::string& title, const std::string& detail,
                                    const std::filesystem::path& log_path,
                                    const std::vector<std::filesystem::path>& extra_paths,
                                    const VideoResult& video);
  // "Browser-Tab", "Vollbild, Browser waehrend der Aufnahme im Vordergrund" or "Vollbild".
  std::string _capture_source_label() const;

  // --- Fields --------------------------------------------------------------------

  const std::filesystem::path& root() const;
  int debug_port() const;
  double interval_seconds() const;
  int max_frames() const;
  int video_fps() const;
  core::WallClock::time_point started_at() const;
  const std::filesystem::path& report_dir() const;
  const std::filesystem::path& frames_dir() const;
  // Copies taken under the recorder's lock; safe while the thread runs.
  int frame_count() const;
  std::vector<std::string> capture_errors() const;
  bool capture_disabled() const;
  bool browser_fallback_used() const;
  bool browser_window_control_used() const;
  std::vector<platform::WindowHandle> pinned_windows() const;
  // True from `start` until the thread has ended (on its own or after `stop`).
  bool capture_thread_running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// --- Helpers of the recorder -----------------------------------------------------

// Chooses the portal tab and brings its window to the front and maximises
// it (normalize_debug_browser_window, whose errors are ignored). False when
// there is no portal tab; errors of the tab list reach the caller.
bool _bring_debug_target_to_front(int port);

// The first window whose case-folded title contains "olvara" and "chrome".
//   "OLVARA Kundenportal - Google Chrome" -> chosen
//   "OLVARA Kundenportal - Mozilla Firefox" -> not chosen
std::optional<platform::WindowHandle> _choose_olvara_browser_window(
    const std::vector<platform::TopLevelWindow>& windows);

// Pins the browser window found by title (platform::pin_window_topmost) and
// returns its handle; nothing when no visible window matches. Pinning errors
// reach the caller.
std::optional<platform::WindowHandle> _pin_olvara_browser_window();

// Page.captureScreenshot of the portal tab (JPEG, quality 82) into `target`,
// all under CDP_LOCK. Fails with RuntimeError
//   "Kein OLVARA-Browsertab fuer Screenshot-Fallback gefunden."  no tab
//   "OLVARA-Browsertab hat keine WebSocket-Debug-URL."           no address
//   the protocol error as text                                    error answer
//   "Chrome lieferte keinen Screenshot."                          no data
// and with the channel's or the file system's errors.
void _capture_browser_tab(int port, const std::filesystem::path& target);

// One image of all monitors as JPEG (quality 82, optimised Huffman tables)
// into `target`. Fails with OsError when the screen cannot be read.
void _capture_fullscreen(const std::filesystem::path& target);

// The first candidate that answers "-version" with exit code 0 (5 s, no
// console window): on Windows "C:\Tools\ffmpeg\bin\ffmpeg.exe",
// "C:\ProgramData\chocolatey\bin\ffmpeg.exe", "C:\Program Files\ffmpeg\bin\ffmpeg.exe"
// and the lines of "where.exe ffmpeg"; everywhere "ffmpeg" on the search path.
std::optional<std::string> _find_ffmpeg();

// The last `lines` lines of a file, joined with LF: "" for an empty path or a
// missing file; undecodable bytes become U+FFFD; a read error gives
// "Datei konnte nicht gelesen werden: {exc}".
std::string _read_tail(const std::filesystem::path& path, std::size_t lines);

}  // namespace olvara::batch
