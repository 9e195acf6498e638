#include "batch/entry.hpp"

#include <cstdio>

#include "batch/archive_overview_page.hpp"
#include "batch/browser_commands.hpp"
#include "batch/credentials.hpp"
#include "batch/debug_port.hpp"
#include "batch/diagnose.hpp"
#include "batch/failure_capture.hpp"
#include "batch/login.hpp"
#include "batch/notification_settings.hpp"
#include "batch/notification_setup.hpp"
#include "batch/reports.hpp"
#include "batch/run_health.hpp"
#include "batch/run_history.hpp"
#include "batch/run_log.hpp"
#include "batch/run_loop.hpp"
#include "batch/run_notification.hpp"
#include "batch/traffic_statistics.hpp"
#include "core/cli.hpp"
#include "core/clock.hpp"
#include "core/defaults.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

fs::path absolute_resolved(const std::string& value) {
  fs::path p = platform::path_from_utf8(value);
  try {
    return platform::resolve_path(p);
  } catch (const OsError&) {
    return platform::absolute_path(p);
  }
}

std::function<FailureCaptureServices()>& failure_capture_factory() {
  static std::function<FailureCaptureServices()> factory;
  return factory;
}

// The run's start as RUN_HEALTH holds it, "" when unknown.
std::string run_started_at() {
  if (auto started = RUN_HEALTH.get("started_at")) {
    if (auto* text = std::get_if<std::string>(&*started)) return *text;
  }
  return {};
}

void print_to(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The run's record for the history, the overview page and the traffic
// statistics, written by write_history_and_overview.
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
  // Its faults are in the run log already, from the notifications' reading.
  overview.task_weekdays = read_notification_settings(root).task_weekdays;
  write_history_and_overview(root, overview);
}

// The history's lock file, held for writing the history and the overview
// page. Where no lock can be taken in the folder (an error, not a wait that
// ran out), they are written as before, without one: `lock` stays empty.
struct HistoryLock {
  bool got = false;  // false: another run held it too long (logged)
  std::optional<platform::FileLock> lock;
};

// `skipped` says in the log what this run leaves out when another run holds
// the lock too long.
HistoryLock take_history_lock(const fs::path& root, const std::string& skipped) {
  const fs::path history_path = root / RUN_HISTORY_FILE_NAME;
  HistoryLock taken;
  try {
    taken.lock = lock_run_history(history_path);
    if (!taken.lock) {
      const auto ms = RUN_HISTORY_LOCK_WAIT.count();
      log(skipped + ": die Sperrdatei " +
          platform::path_to_utf8(root / RUN_HISTORY_LOCK_FILE_NAME) + " war laenger als " +
          (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
          " von einem anderen Lauf belegt.");
      return taken;
    }
    remove_leftover_temporaries(history_path);
    remove_leftover_temporaries(root / ARCHIVE_OVERVIEW_FILE_NAME);
  } catch (const std::exception& e) {
    log(std::string("Laufhistorie wird ohne Sperre geschrieben: ") + e.what());
  }
  taken.got = true;
  return taken;
}

// `overview` with its run as the history gives it back (stored_run).
OverviewRun as_stored(const OverviewRun& overview) {
  OverviewRun stored = overview;
  stored.run = stored_run(overview.run);
  return stored;
}

// Writes the overview page from the history's runs of its weeks and its first
// scheduled run; `name_it` logs its path (once a run: the page written again
// with new statistics is the same file). True when it was written.
bool write_overview_page(const fs::path& root, const HistoryReading& history,
                         const OverviewRun& overview, bool name_it) {
  try {
    OverviewRun page = overview;
    page.first_scheduled_start = history.first_scheduled_start;
    const fs::path written = write_archive_overview(root, history.runs, page);
    if (name_it) log("Archivuebersicht: " + platform::path_to_utf8(written));
    return true;
  } catch (const std::exception& e) {
    log(std::string("Archivuebersicht konnte nicht geschrieben werden: ") + e.what());
    return false;
  }
}

}  // namespace

std::optional<std::vector<HistoryRun>> write_history_and_page(const fs::path& root,
                                                              const OverviewRun& given,
                                                              bool* page_written) {
  if (page_written) *page_written = false;
  const fs::path history_path = root / RUN_HISTORY_FILE_NAME;
  // The run as the history will give it back: the page finds it there by
  // comparing.
  const OverviewRun overview = as_stored(given);
  // Runs that overlap take turns. One that waited too long still records its
  // line, in a side file of its own that the next run with the lock merges
  // (a day without its line would later be listed as a missed run; the
  // history itself may be replaced by a trim in that very moment), and
  // leaves the page, which the other run writes anyway, to that run.
  const HistoryLock lock = take_history_lock(
      root,
      "Archivuebersicht wird in diesem Lauf nicht geschrieben, die Laufhistorie bekommt "
      "ihre Zeile ohne Sperre");
  if (!lock.got) {
    try {
      append_run_history_unlocked(history_path, overview.run);
    } catch (const std::exception& e) {
      log(std::string("Laufhistorie konnte nicht geschrieben werden: ") + e.what());
    }
    return std::nullopt;
  }
  // The history is read once: the runs it gives back are the page's.
  HistoryReading reading;
  try {
    reading = append_run_history(history_path, overview.run, overview_history_since(overview.run));
    for (const auto& warning : reading.warnings) log(warning);
  } catch (const std::exception& e) {
    // Without the history the page still shows the folders and this run.
    log(std::string("Laufhistorie konnte nicht geschrieben werden: ") + e.what());
    reading = {};
  }
  const bool written = write_overview_page(root, reading, overview, true);
  if (page_written) *page_written = written;
  return std::move(reading.runs);
}

void rewrite_overview_page(const fs::path& root, const OverviewRun& given, bool name_it) {
  const OverviewRun overview = as_stored(given);
  const HistoryLock lock =
      take_history_lock(root, "Archivuebersicht wird nach der Statistik nicht erneut geschrieben");
  if (!lock.got) return;
  // The history as it is now: a run that overlapped this one may have added
  // its line since this run read it. Its warnings were logged by then.
  HistoryReading reading;
  try {
    reading = read_run_history(root / RUN_HISTORY_FILE_NAME, overview_history_since(overview.run));
  } catch (const std::exception& e) {
    log(std::string("Archivuebersicht bleibt ohne die neuen Statistikzahlen, die Laufhistorie "
                    "konnte nicht gelesen werden: ") +
        e.what());
    return;
  }
  write_overview_page(root, reading, overview, name_it);
}

void write_history_and_overview(const fs::path& root, const OverviewRun& given) {
  const OverviewRun overview = as_stored(given);
  bool page_written = false;
  const auto history = write_history_and_page(root, overview, &page_written);
  // The traffic statistics outside the lock: the first summaries of a large
  // archive take a while, and an overlapping run must not wait for them.
  if (!update_traffic_statistics(root, history ? *history : std::vector<HistoryRun>{}, overview) ||
      !history) {
    return;
  }
  // New figures: the page once more, so that it shows them (and its path
  // named now when the first write failed).
  rewrite_overview_page(root, overview, !page_written);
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
  reader.add_flag("--statistik",
                  "DATEI ...: gibt die Zugriffsstatistik der genannten Logdateien als JSON aus "
                  "(startet keinen Browser, schreibt nichts)");
  reader.add_flag("--benachrichtigung-einrichten",
                  "fragt fehlende Angaben fuer Mail und Ueberwachungs-Ping ab und speichert sie");
  reader.add_flag("--benachrichtigung-testen", "sendet eine Testnachricht an die Empfaenger");

  // Defaults are taken before the command line is read.
  BatchOptions options;
  options.root = DEFAULT_ROOT.empty() ? default_root() : DEFAULT_ROOT;
  options.chrome_path = core::default_chrome_path();
  options.browser_profile = core::default_browser_profile_dir();
  options.login_url = std::string(core::DEFAULT_LOGIN_URL);

  // "--statistik" takes every argument after it as a log file.
  std::vector<std::string> options_part = args;
  std::optional<std::vector<std::filesystem::path>> statistics_files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0 || arg.size() < 3) continue;
    const std::size_t equals = arg.find('=');
    if (reader.resolve(arg.substr(0, equals)) != "--statistik") continue;
    statistics_files.emplace();
    if (equals != std::string::npos) {
      statistics_files->push_back(platform::path_from_utf8(arg.substr(equals + 1)));
    }
    for (std::size_t k = i + 1; k < args.size(); ++k) {
      statistics_files->push_back(platform::path_from_utf8(args[k]));
    }
    options_part.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
    options_part.push_back("--statistik");
    break;
  }
  auto parsed = reader.parse(options_part);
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
  if (statistics_files && statistics_files->empty()) {
    result.exit_code = 2;
    result.message = reader.usage() + program_name +
                     ": error: argument --statistik: expected at least one argument\n";
    return result;
  }
  if (statistics_files) options.statistics_files = std::move(*statistics_files);
  options.diagnose = parsed.flag("diagnose");
  options.scheduled_task = parsed.flag("scheduled-task");
  options.set_up_notifications = parsed.flag("benachrichtigung-einrichten");
  options.test_notifications = parsed.flag("benachrichtigung-testen");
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
  if (!options.statistics_files.empty()) {
    return print_log_statistics(
        options.statistics_files, [](const std::string& text) { print_to(stdout, text); },
        [](const std::string& text) { print_to(stderr, text); });
  }
  if (options.set_up_notifications || options.test_notifications) {
    // Console commands: no run, the last run's log stays.
    const NotificationConsole console = system_notification_console();
    const CredentialProtector& protector = credential_services().protector;
    int code = 0;
    if (options.set_up_notifications) code = set_up_notifications(options.root, console, protector);
    if (code == 0 && options.test_notifications) {
      code = test_notifications(options.root, console, protector);
    }
    return code;
  }

  LOG_PATH = options.log_file ? *options.log_file : options.root / RUN_LOG_FILE_NAME;
  empty_run_log(LOG_PATH);
  RunNotifier notifier(options.root, options.diagnose, options.scheduled_task);
  notifier.run_started();
  RunOutcome outcome;
  outcome.scheduled_task = options.scheduled_task;

  int port = 0;
  try {
    port = choose_debug_port(options.port);
  } catch (const std::exception& e) {
    print_to(stderr, std::string(e.what()) + "\n");
    outcome.error = core::text::left_code_points(e.what(), 240);
    outcome.started_at = run_started_at();
    outcome.ended_at = core::iso_local(core::now());
    notifier.run_ended(outcome);
    return 1;
  }
  health_set("debug_port", std::int64_t{port});
  const int exit_code = run_sequence(options, port, &outcome);
  notifier.run_ended(outcome);
  return exit_code;
}

int run_sequence(const BatchOptions& options, int port, RunOutcome* outcome) {
  const fs::path& root = options.root;
  // Nobody may be there to answer the credential window of a scheduled run:
  // it closes by itself, and the run ends with its reports.
  PROMPT_TIME_LIMIT_SECONDS = options.scheduled_task
                                  ? std::optional<double>(SCHEDULED_PROMPT_TIMEOUT_SECONDS)
                                  : std::nullopt;
  platform::remove_file(root / BROWSER_OUTPUT_FILE_NAME);  // the browser output of an earlier run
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
  std::string error_line;
  std::string check_overall;
  fs::path failure_report;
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

    check_overall =
        write_run_check(root, options.scheduled_task, options.diagnose, exit_code, statuses, "");
    if (!options.diagnose) record_run(options, exit_code, package_results, "", check_overall);
    if (exit_code == 0) {
      recorder.discard();
    } else if (options.diagnose) {
      recorder.finalize_failure("OLVARA Diagnose meldet Fehler",
                                "Mindestens ein Diagnosepaket endete mit ERROR.", LOG_PATH,
                                report_extras);
    } else {
      failure_report = recorder.finalize_failure("OLVARA Log Batch meldet Fehler",
                                                 "Mindestens ein Paket endete mit ERROR.", LOG_PATH,
                                                 report_extras);
    }
  } catch (const std::exception& e) {
    exit_code = 1;
    write_fatal_error(e);
    const std::string trace = error_trace(e);
    const auto error_lines = core::text::split_lines(core::text::trim(error_text(e)));
    if (!error_lines.empty()) error_line = core::text::left_code_points(error_lines.front(), 240);
    check_overall = write_run_check(root, options.scheduled_task, options.diagnose, 1, {}, trace);
    if (!options.diagnose) record_run(options, 1, package_results, error_text(e), check_overall);
    try {
      failure_report =
          recorder.finalize_failure("OLVARA Log Batch abgebrochen", trace, LOG_PATH, report_extras);
    } catch (const std::exception& report_error) {
      log(std::string("Fehlerbericht konnte nicht geschrieben werden: ") + report_error.what());
    }
  }

  if (close_at_end) close_debug_browser(port);
  if (outcome) {
    outcome->exit_code = exit_code;
    outcome->started_at = run_started_at();
    outcome->ended_at = core::iso_local(core::now());
    outcome->results = std::move(package_results);
    outcome->error = error_line;
    outcome->check_overall = check_overall;
    outcome->failure_report = failure_report;
  }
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
