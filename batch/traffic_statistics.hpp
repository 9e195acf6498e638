// Traffic statistics per package: after a run, every log in a package folder
// is summarised once (core/traffic_summary.hpp) into the package's
// statistics file; from those summaries the package page and its CSV of
// daily figures are written, and the archive overview shows a glance.
//
// The statistics file "olvara_statistik.json" in the package folder is one
// JSON document, written atomically, laid out in lines so that readers take
// only what they need:
//
//   {"format":"olvara-statistik","version":2,
//   "glance":{"newest":"2026-12-13","days":[["2026-06-15",visitors,page_views],...]},
//   "days":[["2024-12-16",requests,page_views,visitors,bytes,2xx,3xx,4xx,5xx,404,bots],...],
//   "logs":[
//   {"file":"access_log_...gz","size":N,"modified":N,"first_day":"...","last_day":"...",
//    ...members of log_summary_json...},
//   ...
//   ]}
//
// One line per log, in the order of their days. A log is known by its name,
// size and modification time (nanoseconds); a changed log is summarised
// again, one no longer in the folder is dropped. Lines that cannot be read
// are dropped too and their logs summarised again, so a damaged or cut-off
// file is rebuilt.
//
// A day in several logs (merge_days): the periods in the logs' names tell
// copies from halves. Logs whose periods both hold the day are copies (a
// second download): the one with the most requests on it counts. A day that
// a log rotated at another time than midnight has split (lines of the day
// after the period's end, or before its start, in a neighbouring log) is
// counted whole: the figures of the log whose period holds it plus the
// neighbour's lines of it (visitors the larger of the two, since no
// addresses are kept). Logs without a period in their name are copies of
// anything: the one with the most requests wins the day.
//
// Days far outside a log's period (a server clock that was wrong) are left
// out of all figures (day_counts); the page says how many lines that was.
//
// The ranked lists of a package (pages, not-found paths, referrers,
// families, hours) add up those of its logs in the shown weeks, each log
// weighted with the share of its requests on the days it is counted for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/archive_overview.hpp"
#include "core/traffic_summary.hpp"

namespace olvara::batch {

struct HistoryRun;
struct OverviewRun;

inline constexpr std::string_view STATISTICS_FILE_NAME = "olvara_statistik.json";
inline constexpr std::string_view PACKAGE_PAGE_FILE_NAME = "olvara_statistik.html";
inline constexpr std::string_view PACKAGE_CSV_FILE_NAME = "olvara_statistik_tage.csv";
inline constexpr int STATISTICS_WEEKS = 26;

// One log's summary as the statistics file keeps it.
struct StoredLogSummary {
  std::string file;  // name in the package folder
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  core::LogSummary summary;
};

// Whether a log's figures of `day` count: for a log with a period (from its
// name), days from the one before its first to the one after its last (a
// log rotated at another time than midnight holds a few hours of them);
// for a log without one, days up to `tomorrow` (the local date).
//   period 2024-10-07..2024-10-13: 2024-10-06 and 2024-10-14 count, 2024-10-15 and 2034-01-01 not
bool day_counts(const core::LogSummary& log, Day day, Day tomorrow);

// The lines of a log on days that do not count (day_counts) and those of
// the days it could not hold (beyond MAX_DAYS_PER_LOG, in outside_period).
std::int64_t left_out_lines(const core::LogSummary& log, Day tomorrow);

// The per-day figures of several logs (in the order of their days) on the
// days that count, a day in several logs counted as the header says (a tie
// between copies goes to the first of them).
std::vector<core::DayFigures> merge_days(const std::vector<const core::LogSummary*>& logs,
                                         Day tomorrow);

// The logs that count for days within [from, to] and their weights: for each
// log the share of all its requests that it adds to the merged days there
// (merge_days).
std::vector<double> log_weights(const std::vector<const core::LogSummary*>& logs, Day from, Day to);

// The spans of days that a package's logs stand for: a log's period, or for
// a log without one the span of its own days.
using LogSpans = std::vector<std::pair<Day, Day>>;
LogSpans log_spans(const std::vector<StoredLogSummary>& logs);

// The first and the newest day of these merged days that lie within a log's
// span (or the first and last of them when none does). A day that only a
// neighbouring log's margin holds (the lines before midnight ending the day
// before a log's period, those after it beginning the day after) is neither:
// the newest day is the last of the newest log's period until the log
// whose period holds the day after it has arrived.
//   logs 2026-09-21..27 and 2026-09-28..10-04, days 09-20..10-05 -> 09-21, 10-04
std::optional<std::pair<Day, Day>> figures_span(const std::vector<core::DayFigures>& days,
                                                const LogSpans& spans);

// What the archive overview shows for a package: visitors and page views of
// the last 7 days with figures and of the 7 days before, the visitors per day
// of the shown weeks, and the address of the package page.
struct TrafficGlance {
  Day newest{};  // the last day with figures (figures_span)
  std::int64_t visitors_7 = 0, page_views_7 = 0;
  std::int64_t visitors_before = 0, page_views_before = 0;
  bool has_before = false;  // the 7 days before have figures
  // visitors and page views per day of the shown weeks, oldest first
  std::vector<std::pair<Day, std::pair<std::int64_t, std::int64_t>>> days;
};

// Glances by package folder name.
using TrafficGlances = std::map<std::string, TrafficGlance>;

// The statistics file's content for these logs (in any order).
std::string statistics_file_text(std::vector<StoredLogSummary> logs);

// What a statistics file holds: the logs it could read and whether it was
// whole (false: missing lines, damaged lines or no file).
struct StatisticsFileContent {
  std::vector<StoredLogSummary> logs;
  bool whole = false;
};
// Reads a statistics file completely. A missing file gives nothing, not whole.
// Fails with OsError when it exists but cannot be read.
StatisticsFileContent read_statistics_file(const std::filesystem::path& path);

// The glance part of a package's statistics file (read without the logs);
// nothing when the file is missing or its glance cannot be read.
std::optional<TrafficGlance> read_traffic_glance(const std::filesystem::path& statistics_file);

// Glances of every folder below `root` that holds a statistics file.
TrafficGlances read_traffic_glances(const std::filesystem::path& root);

struct StatisticsStepResult {
  int new_summaries = 0;  // logs summarised (new or changed)
  int pages = 0;          // package pages written
  TrafficGlances glances;
  std::vector<std::string> log_lines;  // one per package with a problem, German
};

// The statistics step of a run over the package `labels` (their folders
// root / safe_folder_name(label)): logs not yet summarised (or changed)
// are summarised, the statistics file is rewritten when anything changed,
// the package page and CSV when the file changed or they are missing.
// Never fails: a package's problem becomes its line in `log_lines`.
StatisticsStepResult run_statistics_step(const std::filesystem::path& root,
                                         const std::vector<std::string>& labels);

// The statistics step of a run, after its archive overview: over the
// packages of the overview's rows (collect_archive_packages), with one run
// log line per package problem and one for the step. True when it made new
// summaries (the overview page then has new figures to show). Never fails
// and never changes the run's outcome.
bool update_traffic_statistics(const std::filesystem::path& root,
                               const std::vector<HistoryRun>& history, const OverviewRun& last_run);

// The package page (olvara_statistik.html) as text. `label` names the
// package; `overview_href` links back to the archive overview; `left_out`
// is the number of lines not counted (left_out_lines of all its logs).
std::string render_package_page(const std::string& label, const std::vector<StoredLogSummary>& logs,
                                const std::vector<core::DayFigures>& days,
                                std::string_view overview_href, std::string_view created_at,
                                std::int64_t left_out = 0);

// The CSV of the daily figures: UTF-8 with byte-order mark, ";" between
// fields, CR LF line ends, ISO dates, a header line.
std::string package_csv(const std::vector<core::DayFigures>& days);

// The glance of these merged days up to the newest of figures_span (nothing
// when there are none).
std::optional<TrafficGlance> glance_of(const std::vector<core::DayFigures>& days,
                                       const LogSpans& spans);

// The files of `--statistik FILE...`: each log's summary (with "file" as
// given first) as a JSON array on `out`; German errors on `err` for files
// that cannot be read at all. Returns 0, or 1 when one could not be read.
int print_log_statistics(const std::vector<std::filesystem::path>& files,
                         const std::function<void(const std::string&)>& out,
                         const std::function<void(const std::string&)>& err);

}  // namespace olvara::batch
