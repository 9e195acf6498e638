// Starting and ending child processes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace olvara::platform {

using Seconds = std::chrono::duration<double>;

struct ProcessOptions {
  // Windows: start without a console window (CREATE_NO_WINDOW). Ignored elsewhere.
  bool hide_console = true;
  // Working folder of the child; the parent's when empty.
  std::filesystem::path working_dir;
  // When set (start_process only), the child's standard output and error are
  // appended to this file, which is created when missing, and its standard
  // input reads nothing: the child gets no handle of our console. Empty: it
  // shares our standard input, output and error.
  std::filesystem::path output_file;
};

// Handle of a started child. Move-only; destroying it neither waits for nor
// ends the child.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  bool valid() const noexcept;
  long id() const noexcept { return pid_; }
  // True while the child has not ended.
  bool running();
  // Waits up to `timeout` for the child to end; its exit code, or nothing on time-out.
  std::optional<int> wait_for(Seconds timeout);
  // Asks the child to end (SIGTERM / TerminateProcess); errors are ignored.
  void terminate() noexcept;
  // Ends the child forcibly (SIGKILL / TerminateProcess); errors are ignored.
  void kill() noexcept;

 private:
  friend Process start_process(const std::vector<std::string>&, const ProcessOptions&);
  long pid_ = -1;
  std::intptr_t handle_ = 0;  // Windows process handle
  std::optional<int> exit_code_;
};

// Starts args[0] with the other arguments, each passed as exactly one
// argument. Inherits no handles (beyond standard input/output/error, or the
// output file of `options`) and does not wait.
// A bare program name is looked up on the search path (on Windows as
// CreateProcessW does, but never in the current folder).
// Fails with OsError naming the program when it cannot be started, and with
// OsError "Datei <file> kann nicht geschrieben werden: <reason>" when the
// output file cannot be opened.
Process start_process(const std::vector<std::string>& args, const ProcessOptions& options = {});

struct CapturedRun {
  std::optional<int> exit_code;  // empty when the time-out ended the child
  std::string output;            // standard output and error, interleaved
};

// Runs a program to its end, capturing its output; the child is killed when
// `timeout` passes. Fails with OsError when it cannot be started.
CapturedRun run_and_capture(const std::vector<std::string>& args, Seconds timeout,
                            const ProcessOptions& options = {});

// Windows command-line quoting of one argument (CommandLineToArgvW rules):
// an argument with blanks, tabs or quotes is enclosed in double quotes as a
// whole, backslashes before a quote are doubled. Pure; available everywhere.
std::string quote_windows_argument(const std::string& argument);
// The whole command line: args[0] as the program name (enclosed in quotes
// when it has blanks, backslashes kept as they are; a quote in it fails with
// ValueError), then every further argument quoted as above.
std::string build_windows_command_line(const std::vector<std::string>& args);

}  // namespace olvara::platform
