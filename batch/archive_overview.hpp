// Coverage of the log archive: which days each package's stored logs cover,
// week by week over the last weeks, where the gaps are, and the sizes of the
// logs over their periods. Pure functions on file names, sizes and the run
// history; the page that shows them is batch/archive_overview_page.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvara::batch {

using Day = std::chrono::sys_days;

inline constexpr int OVERVIEW_WEEKS = 26;

// "2026-11-02"
std::string day_text(Day day);
// The day of an ISO local time text ("2026-11-02T06:00:01" or
// "2026-11-02 ..."); nothing when it does not start with a real date.
std::optional<Day> day_of(std::string_view iso_time);

struct Period {
  Day from;
  Day to;  // last day included
  bool operator==(const Period&) const = default;
};

// The period in a stored log's name: "access_log_{from}-{to}.gz" with both
// dates as YYYYMMDD, also with the suffix of a second copy ("... (2).gz",
// "...-1765432100.gz"). Nothing for any other name ("access_log.gz"), for a
// date that does not exist and for a period that ends before it begins.
//   access_log_20251229-20260104.gz     -> 2025-12-29 .. 2026-01-04
//   access_log_20240301-20240307 (2).gz -> 2024-03-01 .. 2024-03-07
//   access_log_20240230-20240307.gz     -> nothing
std::optional<Period> log_period(std::string_view file_name);

struct StoredFile {
  std::string name;  // file name in the package folder
  std::int64_t size = 0;
};

// A package's run failure: a run whose result for the package was not
// accepted, or a run that aborted before it reached the packages.
struct RunFailure {
  std::string at;      // the run's start, ISO local time
  std::string detail;  // what went wrong
};

struct PackageFiles {
  std::string label;
  std::vector<StoredFile> files;
  std::vector<RunFailure> failures;  // any order
  std::string last_status;           // in the last run, "" when it was not in it
};

struct DatedLog {
  std::string name;
  std::int64_t size = 0;
  Period period;
};

enum class CellState {
  Covered,  // every shown day of the week lies inside a stored log's period
  Partial,  // some do
  Missing,  // none does
  Before,   // the week ends before the package's first stored log
  Pending,  // its uncovered days all lie after the last log, too few to be a gap yet
};

struct WeekCell {
  Day monday;
  CellState state = CellState::Missing;
  int covered_days = 0;
  int days = 0;                       // shown days of the week from the first log on
  int pending_days = 0;               // of those, days after the last log not due yet
  std::vector<std::size_t> logs;      // indices into PackageCoverage::logs overlapping the week
  std::vector<std::size_t> failures;  // indices into PackageCoverage::failures of runs that week
};

// One point of the size chart: a period and the bytes stored for it (the
// largest copy when a period is stored twice).
struct SizePoint {
  Period period;
  std::int64_t size = 0;
};

struct PackageCoverage {
  std::string label;
  std::string last_status;
  std::vector<DatedLog> logs;        // sorted by period, then name
  std::vector<StoredFile> unknown;   // files without a period in their name, by name
  std::vector<RunFailure> failures;  // within the shown range, newest first
  std::vector<WeekCell> weeks;       // oldest first, one per shown week
  std::vector<Period> gaps;          // newest first
  std::vector<SizePoint> sizes;      // by period
};

struct ArchiveCoverage {
  Day first_day;  // Monday of the first shown week
  Day last_day;   // the last day that can have a log: the day before `today`
  std::vector<Day> week_mondays;
  std::vector<PackageCoverage> packages;
};

// The coverage of every package over the `weeks` calendar weeks (Monday to
// Sunday) up to the day before `today`.
//
// Gaps are the stretches from the package's first stored log (or the first
// shown day, when later) to the last shown day that no stored period covers.
// A stretch at the end counts as a gap only when it is longer than the
// longest stored period: the next log of a weekly portal period simply is
// not due yet. A package without dated logs has no gaps (its cells are all
// "before the first log"). Failures are those of runs that started within
// the shown weeks or later; a run after the last shown day is put in the
// last week. A week's state leaves out its days that are not due yet: all
// of them covered is "covered", none "missing", some "partly"; only days not
// due yet is "pending".
ArchiveCoverage compute_archive_coverage(const std::vector<PackageFiles>& packages, Day today,
                                         int weeks = OVERVIEW_WEEKS);

// The Monday of the first of the `weeks` calendar weeks that end with the
// day before `today`: the first day that compute_archive_coverage shows.
//   2026-12-16 (a Wednesday), 26 weeks -> 2026-06-22
Day first_shown_day(Day today, int weeks = OVERVIEW_WEEKS);

// ISO 8601 week number and its year: 2026-01-01 -> (2026, 1), 2027-01-01 -> (2026, 53).
std::pair<int, int> iso_week(Day day);

}  // namespace olvara::batch
