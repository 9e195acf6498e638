// The batch's run history: one JSON line per normal run in
// "olvara_batch_history.jsonl" in the root folder. Each run adds its line
// with one write that is flushed to the disk; past 1,000 runs the file is
// trimmed to the last 900. A line cut off by a crash is skipped when the
// file is read. Runs that overlap take turns through the lock file
// "olvara_batch_history.lock" beside it; one that waits too long for it
// leaves its line in a side file, which the next run with the lock merges.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/package_result.hpp"
#include "platform/file_lock.hpp"

namespace olvara::batch {

inline constexpr std::string_view RUN_HISTORY_FILE_NAME = "olvara_batch_history.jsonl";
inline constexpr std::string_view RUN_HISTORY_LOCK_FILE_NAME = "olvara_batch_history.lock";
// Past RUN_HISTORY_LIMIT runs the file is cut back to the last
// RUN_HISTORY_TRIMMED, so that it is rewritten once in a hundred runs, not
// at every run.
inline constexpr std::size_t RUN_HISTORY_LIMIT = 1000;
inline constexpr std::size_t RUN_HISTORY_TRIMMED = 900;

// How long a run waits for another run's history and overview step: 10 s.
extern std::chrono::milliseconds RUN_HISTORY_LOCK_WAIT;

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
  // The start of the first run of the scheduled task in the file as it was
  // read, also before the day `since` of the reading; "" when there is none.
  std::string first_scheduled_start;
};

// The history line of a run: compact JSON, UTF-8, ending in LF.
//   {"started_at":"...","ended_at":"...","scheduled_task":false,"exit_code":0,
//    "error":"","packages":[{"package":"...","status":"downloaded",...}]}
std::string history_line(const HistoryRun& run);

// The run as it would be parsed from `line`; nothing when the line is not a
// complete history record (cut off, not JSON, members missing).
std::optional<HistoryRun> parse_history_line(std::string_view line);

// `run` as the history gives it back after history_line: a text that is not
// valid UTF-8 with U+FFFD where it was ill-formed. A run compared with the
// history's runs must have been passed through it.
HistoryRun stored_run(const HistoryRun& run);

// The history entry of one package result: the first file's name and size.
HistoryPackage history_package(const PackageResult& result);

// Reads the history file. A missing file gives no runs and no warning. Lines
// that are no history record are skipped, each with a warning naming its
// line in the file (blank lines counted, themselves skipped silently):
//   a last line without line end   "Zeile 12 der Laufhistorie ist unvollstaendig
//                                   und wird uebersprungen."
//   any other                      "Zeile 7 der Laufhistorie ist ungueltig und
//                                   wird uebersprungen."
// The runs of side files not yet merged (append_run_history_unlocked) come
// after the file's, in the order they were written; a damaged side file gets
// the warning "Zusatzdatei <name> der Laufhistorie ist ungueltig und wird
// uebersprungen.", one that cannot be read is passed over.
// Fails with OsError only when the file exists but cannot be read.
//
// With `since` ("2026-06-15"), only the runs that started on or after that
// day are given back; lines that start with an older day are neither parsed
// nor checked (only their beginning is read, for first_scheduled_start,
// until a scheduled run is found).
HistoryReading read_run_history(const std::filesystem::path& path, std::string_view since = {});

// Adds `run` to the history file, reading the file once, in pieces, and
// with it the runs of the side files that append_run_history_unlocked left
// (in the order they were written, before `run`): the new lines are appended
// with one flushed write (after a line end when the file lacks its last
// one), or, when the file then would hold more than `limit` runs, the file is
// replaced atomically by its last runs and the new ones, `trimmed` in all.
// Kept lines are copied as they are; skipped lines (see read_run_history)
// are dropped then. The side files are deleted afterwards; one whose line is
// in the file already (its deleting failed or was cut off) is not added
// again, a damaged one is skipped with its warning and deleted too. Call it
// while holding lock_run_history.
//
// Returns the runs that started on or after the day `since` ("2026-06-15";
// "" for all) and are still in the file, oldest first, with `run` last, and
// a warning for each line skipped, and first_scheduled_start, as
// read_run_history gives them. Fails with OsError when the file cannot be
// read or written.
HistoryReading append_run_history(const std::filesystem::path& path, const HistoryRun& run,
                                  std::string_view since = {},
                                  std::size_t limit = RUN_HISTORY_LIMIT,
                                  std::size_t trimmed = RUN_HISTORY_TRIMMED);

// Records `run` for the history without the lock, for a run that did not
// get it in time: its line goes into a side file of its own beside the
// history ("olvara_batch_history.jsonl.<time stamp>.<process id>-<random>.run",
// written under a temporary name and renamed), never into the history, which
// the run holding the lock may be replacing by a trimmed copy at that very
// moment. The next append_run_history merges it; read_run_history gives its
// run meanwhile. Fails with OsError when the file cannot be written.
void append_run_history_unlocked(const std::filesystem::path& path, const HistoryRun& run);

// The lock of the history at `path` (its lock file beside it), waited for
// up to `wait`; nothing when another run held it all that time. Fails with
// OsError when the lock file cannot be opened.
std::optional<platform::FileLock> lock_run_history(
    const std::filesystem::path& path, std::chrono::milliseconds wait = RUN_HISTORY_LOCK_WAIT);

// Deletes the temporary files of `file` (core::unique_temporary_path) that
// writers which died left beside it. Only while holding the lock that every
// writer of `file` takes: a temporary file of a running writer would go too.
// Never fails; what cannot be deleted stays.
void remove_leftover_temporaries(const std::filesystem::path& file) noexcept;

}  // namespace olvara::batch
