#include "batch/entry.hpp"

#include <cstdio>

#include "batch/archive_overview_page.hpp"
#include "batch/browser_commands.hpp"
#include "batch/credentials.hpp"
#include "batch/debug_port.hpp"
#include "batch/diagnose.hpp"
#include "batch/failure_capture.hpp"
#include "batch/login.hpp"
#include "batch/reports.hpp"
#include "batch/run_health.hpp"
#include "batch/run_history.hpp"
#include "batch/run_log.hpp"
#include "batch/run_loop.hpp"
#include "core/cli.hpp"
#include "core/clock.hpp"
#include "core/defaults.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

fs::path absolute_resolved(const std::string& value) {
  fs::path p = platform::path_from_utf8(value);
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) return p;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  return ec ? absolute : resolved;
}

std::function<FailureCaptureServices()>& failure_capture_factory() {
  static std::function<FailureCaptureServices()> factory;
  return factory;
}

void print_to(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The run's record for the history and the overview page, written by
// write_history_and_overview.
void record_run(const BatchOptions& options, int exit_code,
                const std::vector<PackageResult>& results, const std::string& error,
                const std::string& check_overall) {
  const fs::path& root = options.root;
  OverviewRun overview;
  HistoryRun& run = overview.run;
  if (auto started = RUN_HEALTH.get("started_at")) {
    if (auto* text = std::get_if<std::string>(&*started)) run.started_at = *text;
  }
  run.ended_at = core::iso_local(core::now());
  run.scheduled_task = options.scheduled_task;
  run.exit_code = exit_code;
  const auto error_lines = core::text::split_lines(core::text::trim(error));
  if (!error_lines.empty()) run.error = core::text::left_code_points(error_lines.front(), 240);
  for (const auto& r : results) run.packages.push_back(history_package(r));

  overview.check_overall = check_overall;
  overview.report_href = page_href(root, root / BATCH_REPORT_TXT_NAME);
  overview.log_href = page_href(root, LOG_PATH);
  overview.check_href = page_href(root, root / RUN_CHECK_TXT_NAME);
  write_history_and_overview(root, overview);
}

}  // namespace

void write_history_and_overview(const fs::path& root, const OverviewRun& overview) {
  const fs::path history_path = root / RUN_HISTORY_FILE_NAME;
  // Runs that overlap take turns; one that waited too long leaves both files
  // to the other rather than lose a line of it.
  std::optional<platform::FileLock> lock;
  try {
    lock = lock_run_history(history_path);
    if (!lock) {
      const auto ms = RUN_HISTORY_LOCK_WAIT.count();
      log("Laufhistorie und Archivuebersicht werden in diesem Lauf nicht geschrieben: die "
          "Sperrdatei " +
          platform::path_to_utf8(root / RUN_HISTORY_LOCK_FILE_NAME) + " war laenger als " +
          (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
          " von einem anderen Lauf belegt.");
      return;
    }
    remove_leftover_temporaries(history_path);
    remove_leftover_temporaries(root / ARCHIVE_OVERVIEW_FILE_NAME);
  } catch (const std::exception& e) {
    // A folder where no lock can be taken: written as before, without one.
    log(std::string("Laufhistorie wird ohne Sperre geschrieben: ") + e.what());
  }
  // The history is read once: the runs it gives back are the page's.
  std::vector<HistoryRun> history;
  try {
    HistoryReading reading =
        append_run_history(history_path, overview.run, overview_history_since(overview.run));
    for (const auto& warning : reading.warnings) log(warning);
    history = std::move(reading.runs);
  } catch (const std::exception& e) {
    // Without the history the page still shows the folders and this run.
    log(std::string("Laufhistorie konnte nicht geschrieben werden: ") + e.what());
  }
  try {
    const fs::path page = write_archive_overview(root, history, overview);
    log("Archivuebersicht: " + platform::path_to_utf8(page));
  } catch (const std::exception& e) {
    log(std::string("Archivuebersicht konnte nicht geschrieben werden: ") + e.what());
  }
}

fs::path default_root() { return core::app_base_dir(); }

ParsedCommandLine parse_batch_command_line(const std::vector<std::string>& args,
                                           const std::string& program_name) {
  core::CommandLineReader reader(program_name, BATCH_DESCRIPTION);
  reader.add_value("--port", {}, true);
  reader.add_value("--root");
  reader.add_value("--chrome-path");
  reader.add_value("--browser-profile");
  reader.add_value("--login-url");
  reader.add_value("--log-file");
  reader.add_flag("--diagnose", "prueft OLVARA-Erkennung ohne Logdateien herunterzuladen");
  reader.add_flag("--scheduled-task",
                  "markiert den Lauf als Windows-Aufgabenlauf fuer die Morgenlauf-Pruefung");

  // Defaults are taken before the command line is read.
  BatchOptions options;
  options.root = DEFAULT_ROOT.empty() ? default_root() : DEFAULT_ROOT;
  options.chrome_path = core::default_chrome_path();
  options.browser_profile = core::default_browser_profile_dir();
  options.login_url = std::string(core::DEFAULT_LOGIN_URL);

  auto parsed = reader.parse(args);
  ParsedCommandLine result;
  if (parsed.exit_code) {
    result.exit_code = *parsed.exit_code;
    result.message = parsed.message;
    return result;
  }
  if (auto port = parsed.value("port")) {
    long long value = *core::parse_whole_number(*port);
    if (value < 1 || value > 65535) {
      result.exit_code = 2;
      result.message = reader.usage() + program_name +
                       ": error: argument --port: port out of range: '" + *port + "'\n";
      return result;
    }
    options.port = static_cast<int>(value);
  }
  options.root =
      absolute_resolved(parsed.value("root").value_or(platform::path_to_utf8(options.root)));
  if (auto v = parsed.value("chrome-path")) options.chrome_path = absolute_resolved(*v);
  if (auto v = parsed.value("browser-profile")) options.browser_profile = absolute_resolved(*v);
  if (auto v = parsed.value("login-url")) options.login_url = *v;
  if (auto v = parsed.value("log-file")) options.log_file = absolute_resolved(*v);
  options.diagnose = parsed.flag("diagnose");
  options.scheduled_task = parsed.flag("scheduled-task");
  result.options = std::move(options);
  return result;
}

int main(const std::vector<std::string>& args) {
  if (DEFAULT_ROOT.empty()) DEFAULT_ROOT = default_root();
  std::string program = args.empty()
                            ? "OlvaraLogBatch"
                            : platform::path_to_utf8(platform::path_from_utf8(args[0]).stem());
  ParsedCommandLine parsed = parse_batch_command_line(
      std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()), program);
  if (!parsed.options) {
    if (CONSOLE_OUTPUT) {
      print_to(parsed.exit_code == 0 ? stdout : stderr, parsed.message);
    } else {
      platform::show_message(program, parsed.message, parsed.exit_code != 0);
    }
    return parsed.exit_code;
  }
  const BatchOptions& options = *parsed.options;

  LOG_PATH = options.log_file ? *options.log_file : options.root / RUN_LOG_FILE_NAME;
  empty_run_log(LOG_PATH);

  int port = 0;
  try {
    port = choose_debug_port(options.port);
  } catch (const std::exception& e) {
    print_to(stderr, std::string(e.what()) + "\n");
    return 1;
  }
  health_set("debug_port", std::int64_t{port});
  return run_sequence(options, port);
}

int run_sequence(const BatchOptions& options, int port) {
  const fs::path& root = options.root;
  // Nobody may be there to answer the credential window of a scheduled run:
  // it closes by itself, and the run ends with its reports.
  PROMPT_TIME_LIMIT_SECONDS = options.scheduled_task
                                  ? std::optional<double>(SCHEDULED_PROMPT_TIMEOUT_SECONDS)
                                  : std::nullopt;
  {
    std::error_code ignored;  // the browser output of an earlier run
    fs::remove(root / BROWSER_OUTPUT_FILE_NAME, ignored);
  }
  FailureCapture recorder(root, port, SCREENSHOT_INTERVAL_SECONDS, SCREENSHOT_MAX_FRAMES,
                          SCREENSHOT_VIDEO_FPS, failure_capture_services());
  recorder.start();
  const std::vector<fs::path> report_extras = {root / BATCH_REPORT_TXT_NAME,
                                               root / DIAGNOSE_REPORT_TXT_NAME};
  // Fixed before the browser is made ready: a browser that was running when
  // the run began stays open, also when the login had to restart it.
  const bool close_at_end = !core::chrome_debug_available(port);

  int exit_code = 1;
  std::vector<PackageResult> package_results;
  try {
    try {
      ensure_browser_ready(port, options.chrome_path, options.browser_profile, options.login_url,
                           root);
    } catch (const std::exception& e) {
      write_startup_error_report(root, e);
      if (options.diagnose) {
        ControlCheckResult startup;
        startup.package = std::string(STARTUP_PACKAGE_LABEL);
        startup.status = "error";
        startup.detail = error_text(e);
        write_diagnose_reports(root, {startup});
      }
      throw;
    }

    std::vector<std::string> statuses;
    if (options.diagnose) {
      std::vector<ControlCheckResult> results = diagnose_controls(port, root);
      write_diagnose_reports(root, results);
      log("Diagnose fertig");
      for (const auto& r : results) log(r.status + ": " + r.package + " -> " + r.detail);
      statuses = result_statuses(results);
    } else {
      package_results = run(port, root);
      write_reports(root, package_results);
      log("Fertig");
      for (const auto& r : package_results) log(r.status + ": " + r.package + " -> " + r.detail);
      statuses = result_statuses(package_results);
    }
    exit_code = all_results_accepted(statuses, options.diagnose) ? 0 : 2;

    const std::string overall =
        write_run_check(root, options.scheduled_task, options.diagnose, exit_code, statuses, "");
    if (!options.diagnose) record_run(options, exit_code, package_results, "", overall);
    if (exit_code == 0) {
      recorder.discard();
    } else if (options.diagnose) {
      recorder.finalize_failure("OLVARA Diagnose meldet Fehler",
                                "Mindestens ein Diagnosepaket endete mit ERROR.", LOG_PATH,
                                report_extras);
    } else {
      recorder.finalize_failure("OLVARA Log Batch meldet Fehler",
                                "Mindestens ein Paket endete mit ERROR.", LOG_PATH, report_extras);
    }
  } catch (const std::exception& e) {
    exit_code = 1;
    write_fatal_error(e);
    const std::string trace = error_trace(e);
    const std::string overall =
        write_run_check(root, options.scheduled_task, options.diagnose, 1, {}, trace);
    if (!options.diagnose) record_run(options, 1, package_results, error_text(e), overall);
    try {
      recorder.finalize_failure("OLVARA Log Batch abgebrochen", trace, LOG_PATH, report_extras);
    } catch (const std::exception& report_error) {
      log(std::string("Fehlerbericht konnte nicht geschrieben werden: ") + report_error.what());
    }
  }

  if (close_at_end) close_debug_browser(port);
  return exit_code;
}

bool all_results_accepted(const std::vector<std::string>& statuses, bool diagnose) {
  for (const auto& status : statuses) {
    bool accepted = diagnose ? (status == "ok" || status == "no_statistics")
                             : (status == "downloaded" || status == "no_statistics" ||
                                status == "already_exists");
    if (!accepted) return false;
  }
  return true;
}

void set_failure_capture_services(std::function<FailureCaptureServices()> factory) {
  failure_capture_factory() = std::move(factory);
}

FailureCaptureServices failure_capture_services() {
  auto& factory = failure_capture_factory();
  return factory ? factory() : FailureCaptureServices::system();
}

}  // namespace olvara::batch
