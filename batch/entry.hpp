// Entry of the batch program: command line, root folder, run log and debug port.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace olvara::batch {

inline constexpr int DEFAULT_PORT = 9223;
inline constexpr const char* BATCH_DESCRIPTION =
    "Run OLVARA log download automation against a Chrome CDP port.";

struct BatchOptions {
  int port = DEFAULT_PORT;
  std::filesystem::path root;
  std::filesystem::path chrome_path;
  std::filesystem::path browser_profile;
  std::string login_url;
  std::optional<std::filesystem::path> log_file;
  bool diagnose = false;
  bool scheduled_task = false;
  // "--statistik FILE...": print these logs' summaries, nothing else.
  std::vector<std::filesystem::path> statistics_files;
  // Console commands instead of a run: set up / test the notifications.
  bool set_up_notifications = false;
  bool test_notifications = false;
};

// The program's folder with links resolved, or its parent when it is named "dist".
std::filesystem::path default_root();

// Outcome of reading the command line: options, or an exit code with the
// text to print (help on standard output, usage error on standard error).
struct ParsedCommandLine {
  std::optional<BatchOptions> options;
  int exit_code = 0;
  std::string message;
};

// `args` without the program name. Defaults are worked out afresh; path
// values are made absolute with links resolved.
ParsedCommandLine parse_batch_command_line(const std::vector<std::string>& args,
                                           const std::string& program_name = "OlvaraLogBatch");

// The whole program: returns the exit code (0, 2 or 1; 2 also for a usage error).
int main(const std::vector<std::string>& args);

struct RunOutcome;
// Everything after the port choice: failure recorder, browser readiness and
// login, download or diagnose run, reports, morning-run check, failure report,
// closing a browser that the run started. Returns 0, 2 or 1; fills `outcome`
// (when given) for the notifications.
int run_sequence(const BatchOptions& options, int port, RunOutcome* outcome = nullptr);

// Whether every result state is accepted for the run's mode (an empty list is).
bool all_results_accepted(const std::vector<std::string>& statuses, bool diagnose);

struct OverviewRun;
struct HistoryRun;
// After the reports of a normal run: its line in the run history in `root`,
// then the archive overview page, then the traffic statistics (and the page
// once more when they brought new figures). Never fails; what cannot be
// written is logged and the run goes on.
void write_history_and_overview(const std::filesystem::path& root, const OverviewRun& overview);

// The first part of that: history line and overview page, under the
// history's lock. The runs read back for the page (those of its weeks),
// or nothing when another run held the lock too long: then the line goes
// into a side file (append_run_history_unlocked) and the page is left to the
// other run. The page's path is logged when it was written; `page_written`
// (when given) tells whether it was.
std::optional<std::vector<HistoryRun>> write_history_and_page(const std::filesystem::path& root,
                                                              const OverviewRun& overview,
                                                              bool* page_written = nullptr);

// The last part: the overview page once more, after the statistics, from
// the history's runs as they are then (read under the lock, so that a run
// that ended meanwhile stays on the page). Nothing when another run held
// the lock too long (logged). `name_it` logs the page's path once written
// (for a run whose first write of the page failed).
void rewrite_overview_page(const std::filesystem::path& root, const OverviewRun& overview,
                           bool name_it = false);

struct FailureCaptureServices;
// The failure recorder's services for the next runs (the system's when unset):
// tests keep the report page from being opened.
void set_failure_capture_services(std::function<FailureCaptureServices()> factory);
FailureCaptureServices failure_capture_services();

}  // namespace olvara::batch
