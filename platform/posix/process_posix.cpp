// posix_spawn implementation of platform/process.hpp.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/error.hpp"
#include "platform/process.hpp"

// Starts child programs with posix_spawnp and follows them by process id. start_process hands back
// a Process, whose running() and wait_for() poll the child; run_and_capture collects the output
// through a pipe, waits itself and kills the child when the time is up. Both go through spawn,
// which sets up descriptors, directory and signals. Once a Process has reaped its child it notes
// this in exit_code_: from then on the pid may belong to another process and must not be
// signalled.
extern char** environ;

namespace olvara::platform {
namespace {

// An exit code is passed on as it is; death by a signal becomes 128 plus its number, as in shells:
// SIGKILL, 9, gives 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The pid comes back through `pid_out`; the returned Process is empty. A descriptor of -1 leaves
// the child the stream it inherits.
Process spawn(const std::vector<std::string>& args, const ProcessOptions& options, int output_fd,
              pid_t& pid_out, int input_fd = -1) {
  if (args.empty()) throw OsError("Kein Programm angegeben");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added, so the copies onto 0, 1 and 2 must
  // come before the closing from 3 up, which closes their sources.
  if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
  }
  // Only standard input, output and error reach the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A fresh process group keeps terminal signals meant for us away from the child.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  // Blocked and ignored signals would pass on to the new program. It starts with none blocked and
  // SIGPIPE at its default, even if this process ignores it.
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  // Borrows the strings of `args`, which outlive the call; the null pointer marks the end.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    throw os_error_from_code("Programm " + args[0] + " konnte nicht gestartet werden", rc);
  pid_out = pid;
  return Process();
}

}  // namespace

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), handle_(other.handle_), exit_code_(other.exit_code_) {
  other.pid_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    pid_ = other.pid_;
    handle_ = other.handle_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
  }
  return *this;
}

// Neither waits for the child nor stops it.
Process::~Process() = default;

bool Process::valid() const noexcept { return pid_ > 0; }

bool Process::running() {
  if (!valid() || exit_code_) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs. A positive result reaps it, so its status can be read
  // only this once and is kept.
  pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (r == 0) return true;
  exit_code_ = r > 0 ? decode_status(status) : -1;
  return false;
}

std::optional<int> Process::wait_for(Seconds timeout) {
  if (!valid()) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the deadline, so a time-out of zero still notices a child that has ended.
    if (!running()) return exit_code_;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::terminate() noexcept {
  if (valid() && !exit_code_) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

void Process::kill() noexcept {
  if (valid() && !exit_code_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

// Closes a file descriptor at the end of a scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Process start_process(const std::vector<std::string>& args, const ProcessOptions& options) {
  pid_t pid = -1;
  int output_fd = -1, input_fd = -1;
  // An output file also detaches the child's input, which then reads as empty from /dev/null;
  // without one all three streams are inherited.
  if (!options.output_file.empty()) {
    output_fd =
        ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (output_fd < 0) {
      throw os_error_from_code(
          "Datei " + options.output_file.string() + " kann nicht geschrieben werden", errno);
    }
    input_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  // From here on both descriptors close at the end of the scope, also when spawn throws; the child
  // has its own copies.
  FileDescriptor output(output_fd), input(input_fd);
  if (output.get() >= 0 && input.get() < 0) throw os_error_from_code("/dev/null", errno);
  spawn(args, options, output.get(), pid, input.get());
  Process p;
  p.pid_ = pid;
  return p;
}

CapturedRun run_and_capture(const std::vector<std::string>& args, Seconds timeout,
                            const ProcessOptions& options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw os_error_from_code("pipe", errno);
  pid_t pid = -1;
  try {
    spawn(args, options, fds[1], pid);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  // The write end had to be closed first: while this process holds it, read would never report the
  // end of the output.
  CapturedRun run;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  char buffer[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The rest is cut to whole milliseconds, so 0.9 ms counts as used up.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (!killed) {
    // The output ended, but the child may go on running (it closed its
    // output, or handed it to a process of its own): it gets the rest of the time.
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        run.exit_code = decode_status(status);
        return run;
      }
      if (r < 0 && errno != EINTR) {
        run.exit_code = -1;
        return run;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
  }
  // Reached only after SIGKILL: collects the killed child so that no zombie stays behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

}  // namespace olvara::platform
