// The archive overview page "olvara_archiv_uebersicht.html" in the batch root
// folder: the last run, the gaps to act on, a week grid per package and the
// log sizes as small charts. One self-contained HTML file (inline CSS and
// SVG, no script, nothing loaded from elsewhere), rewritten atomically after
// every normal run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/archive_overview.hpp"
#include "batch/run_history.hpp"
#include "batch/task_weekdays.hpp"
#include "batch/traffic_statistics.hpp"

namespace olvara::batch {

inline constexpr std::string_view ARCHIVE_OVERVIEW_FILE_NAME = "olvara_archiv_uebersicht.html";

// What the page says about the last run besides the coverage.
struct OverviewRun {
  HistoryRun run;
  std::string check_overall;  // the morning-run check's "ok" / "warning" / "error", "" unknown
  // Relative (or file:) addresses of the run's files; "" leaves the link out.
  std::string report_href;
  std::string log_href;
  std::string check_href;
  // The start of the first run of the scheduled task in the whole history
  // (HistoryReading::first_scheduled_start), "" when unknown: the runs the
  // page is given may all be by hand while the task ran before them.
  std::string first_scheduled_start;
  // The days the task is due; the missed runs leave the others out.
  TaskWeekdays task_weekdays;
  // Days of the shown weeks without a run of the scheduled task, newest
  // first (missed_run_days); nothing leaves the section out. Worked out by
  // write_archive_overview.
  std::optional<std::vector<Day>> missed_runs;
};

// The page as text (UTF-8). Every text taken from a package, a file name or a
// run is HTML-escaped. `created_at` is the time of writing, readable form.
// `glances` (by package folder name) add each package's traffic of the last
// 7 days and a link to its statistics page.
std::string render_archive_overview(const ArchiveCoverage& coverage, const OverviewRun& last_run,
                                    std::string_view created_at,
                                    const TrafficGlances& glances = {});

// The packages of the page in row order: those of `last_run`, then the other
// packages of the history (most recent run first), then the other folders
// under `root` that hold files named "access_log*"; each with the files of
// its folder (root / safe_folder_name(label)) and its failures from the
// history and the last run. Folder read errors leave that package's files
// empty.
std::vector<PackageFiles> collect_archive_packages(const std::filesystem::path& root,
                                                   const std::vector<HistoryRun>& history,
                                                   const HistoryRun& last_run);

// The address of `target` as a link from a page in `root`: relative and
// percent-encoded when `target` lies below `root`, else a file: URL.
//   root/olvara_batch_run.log -> "olvara_batch_run.log"
std::string page_href(const std::filesystem::path& root, const std::filesystem::path& target);

// The first day ("2026-06-22") of the weeks that the page after `last_run`
// shows: the page needs the history's runs from that day on only.
std::string overview_history_since(const HistoryRun& last_run);

// Collects the packages and their traffic glances, computes the coverage up
// to the last run's end and writes the page atomically into `root`, through
// a temporary file of this process's own. `history` holds the runs before
// the last one (those from overview_history_since on suffice), or the last
// one too, also followed by runs that overlapped it (then it is not counted
// twice). Returns the page's path; fails
// with OsError when it cannot be written.
std::filesystem::path write_archive_overview(const std::filesystem::path& root,
                                             const std::vector<HistoryRun>& history,
                                             const OverviewRun& last_run);

}  // namespace olvara::batch
