// POSIX implementation of platform/console.hpp.
#include <unistd.h>

#include <cerrno>

#include "platform/console.hpp"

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

std::string command_file_text(const std::string& utf8) { return utf8; }

}  // namespace olvara::platform
