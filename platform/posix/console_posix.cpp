// POSIX implementation of platform/console.hpp.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.hpp"
#include "platform/memory_wipe.hpp"

namespace olvara::platform {
namespace {

void write_to(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void attach_parent_console() noexcept {}

void write_standard_output(std::string_view text) noexcept { write_to(STDOUT_FILENO, text); }

void write_standard_error(std::string_view text) noexcept { write_to(STDERR_FILENO, text); }

std::optional<std::string> read_standard_input_line(bool echo) {
  // A terminal stops echoing while the line is read; its mode comes back
  // whatever happens.
  termios saved{};
  const bool silence = !echo && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (silence) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the line end still shows, so the next output starts a line
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  bool got_any = false;
  // One byte at a time: nothing beyond the line is taken from the input.
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got_any = true;
    if (c == '\n') break;
    append_secret(line, c);  // the line may be a password
  }
  if (silence) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (!got_any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string command_file_text(const std::string& utf8) { return utf8; }

}  // namespace olvara::platform
