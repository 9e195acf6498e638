// The batch run log: "[HH:MM:SS] message" lines on the console and in the
// run log file, and the fatal record of an error that aborted the run.
#pragma once

#include <exception>
#include <filesystem>
#include <string_view>

namespace olvara::batch {

inline constexpr std::string_view RUN_LOG_FILE_NAME = "olvara_batch_run.log";

// The run log of this run; empty until the entry sets it (then `log` writes
// to the console only).
extern std::filesystem::path LOG_PATH;
// The default root folder, fixed at program start; its run log takes the
// fatal record when LOG_PATH cannot be written.
extern std::filesystem::path DEFAULT_ROOT;
// False in the build without a console: nothing is written to standard output.
extern bool CONSOLE_OUTPUT;

// Writes one line to standard output (when there is one) and appends it to
// LOG_PATH (creating its folders). Never fails.
void log(std::string_view message);

// Appends "[HH:MM:SS] FATAL: TypeName('message')", the error's trace and an
// empty line to the first writable of LOG_PATH and DEFAULT_ROOT's run log.
// When neither can be written the record is lost. Never fails.
void write_fatal_error(const std::exception& error);

// Truncates the run log to nothing (creating the file, not its folder); failures are ignored.
void empty_run_log(const std::filesystem::path& path);

}  // namespace olvara::batch
