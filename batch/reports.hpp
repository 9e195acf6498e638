// Run reports of the batch: the batch report (JSON and text) and the
// morning-run check (JSON and text), all in the batch root folder and
// replaced at every run.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "batch/package_result.hpp"
#include "core/clock.hpp"

namespace olvara::batch {

inline constexpr std::string_view BATCH_REPORT_JSON_NAME = "olvara_batch_report.json";
inline constexpr std::string_view BATCH_REPORT_TXT_NAME = "olvara_batch_report.txt";
inline constexpr std::string_view RUN_CHECK_JSON_NAME = "olvara_morgenlauf_pruefung.json";
inline constexpr std::string_view RUN_CHECK_TXT_NAME = "olvara_morgenlauf_pruefung.txt";
inline constexpr std::string_view STARTUP_PACKAGE_LABEL = "OLVARA Login / Startphase";

struct RunCheckEntry {
  std::string name;
  std::string status;  // "ok", "info", "warning" or "error"
  std::string detail;
};

// Writes both batch report files. File errors reach the caller (OsError).
void write_reports(const std::filesystem::path& root, const std::vector<PackageResult>& results);

// The batch report of a run that failed before the package loop: one "error"
// result for "OLVARA Login / Startphase" with the error's message.
void write_startup_error_report(const std::filesystem::path& root, const std::exception& error);

struct MorningWindow {
  bool inside = false;
  std::string started;  // "%Y-%m-%d %H:%M:%S"
};

// Whether the start (ISO local time; the current time when empty or
// unreadable) lies between 05:30 and 08:30, whole minutes, both included.
MorningWindow morning_window_status(std::string_view started_at);

void add_run_check(std::vector<RunCheckEntry>& checks, std::string name, std::string status,
                   std::string detail);

// "error" when any entry is an error, else "warning" when any warns, else "ok".
std::string run_check_overall(const std::vector<RunCheckEntry>& checks);

// The check entries for a finished or aborted run, from RUN_HEALTH (one copy)
// and the result statuses.
std::vector<RunCheckEntry> build_run_checks(bool scheduled_task, int exit_code,
                                            const std::vector<std::string>& statuses,
                                            std::string_view fatal_detail);

// Builds the checks and writes both morning-run check files; file errors are
// logged, never raised. `statuses` are the result statuses in order. The text
// file of a download run ends with a line naming the archive overview page.
// Returns the overall status, "" when the files could not be written.
std::string write_run_check(const std::filesystem::path& root, bool scheduled_task, bool diagnose,
                            int exit_code, const std::vector<std::string>& statuses,
                            std::string_view fatal_detail);

// "{STATUS}: {name}", the status in upper case: the heading line of one
// result or check in the text reports.
std::string status_line(const std::string& status, const std::string& name);

// The lines joined by LF, with no LF after the last one.
std::string join_lines(const std::vector<std::string>& lines);

// The statuses of any result records (PackageResult, ControlCheckResult, ...).
template <typename Result>
std::vector<std::string> result_statuses(const std::vector<Result>& results) {
  std::vector<std::string> statuses;
  statuses.reserve(results.size());
  for (const auto& r : results) statuses.push_back(r.status);
  return statuses;
}

}  // namespace olvara::batch
