// The batch's run history: one JSON line per normal run in
// "olvara_batch_history.jsonl" in the root folder, the last 1,000 runs kept.
// Each run adds its line with one write that is flushed to the disk; a line
// cut off by a crash is skipped when the file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/package_result.hpp"

namespace olvara::batch {

inline constexpr std::string_view RUN_HISTORY_FILE_NAME = "olvara_batch_history.jsonl";
inline constexpr std::size_t RUN_HISTORY_LIMIT = 1000;

// One package of a run: its result, and the log file it saved or found.
struct HistoryPackage {
  std::string package;  // label
  std::string status;   // "downloaded", "already_exists", "no_statistics", "error"
  std::string detail;
  std::string file;                  // file name only, "" when none
  std::optional<std::int64_t> size;  // bytes of that file when it could be read

  bool operator==(const HistoryPackage&) const = default;
};

struct HistoryRun {
  std::string started_at;  // ISO local time, "2026-12-16T06:00:01"
  std::string ended_at;
  bool scheduled_task = false;
  int exit_code = 0;
  std::string error;  // first line of the error that aborted the run, "" otherwise
  std::vector<HistoryPackage> packages;

  bool operator==(const HistoryRun&) const = default;
};

struct HistoryReading {
  std::vector<HistoryRun> runs;       // oldest first
  std::vector<std::string> warnings;  // one per skipped line, German
};

// The history line of a run: compact JSON, UTF-8, ending in LF.
//   {"started_at":"...","ended_at":"...","scheduled_task":false,"exit_code":0,
//    "error":"","packages":[{"package":"...","status":"downloaded",...}]}
std::string history_line(const HistoryRun& run);

// The run as it would be parsed from `line`; nothing when the line is not a
// complete history record (cut off, not JSON, members missing).
std::optional<HistoryRun> parse_history_line(std::string_view line);

// The history entry of one package result: the first file's name and size.
HistoryPackage history_package(const PackageResult& result);

// Reads the history file. A missing file gives no runs and no warning. Lines
// that are no history record are skipped, each with a warning ("Zeile 12 der
// Laufhistorie ist unvollstaendig und wird uebersprungen."); blank lines are
// ignored. Fails with OsError only when the file exists but cannot be read.
HistoryReading read_run_history(const std::filesystem::path& path);

// Adds `run` to the history file: appended as one line with one flushed
// write, or, when the file then would hold more than `limit` runs, the file
// is rewritten atomically with the last `limit` runs. A cut-off line at the
// end of the file does not swallow the new line. Returns a warning for that
// line (and, when the file is rewritten, for every line dropped as no
// record). Fails with OsError when the file cannot be read or written.
std::vector<std::string> append_run_history(const std::filesystem::path& path,
                                            const HistoryRun& run,
                                            std::size_t limit = RUN_HISTORY_LIMIT);

}  // namespace olvara::batch
