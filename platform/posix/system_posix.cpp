// POSIX implementation of platform/system.hpp.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/error.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace olvara::platform {

// Gives the program its paths, environment variables, random bytes and user messages from the
// operating system. Paths are converted byte for byte, without re-encoding. home_dir builds on
// get_env, and open_with_default_handler on start_process.
std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(text);
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

// A variable that is set but empty gives an empty string, an unset one nullopt.
std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// nullopt removes the variable, so a value taken from get_env can be put back as it was.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::filesystem::path home_dir() {
  if (auto home = get_env("HOME"); home && !home->empty()) return *home;
  return std::filesystem::path("/");
}

std::filesystem::path executable_path() {
  std::error_code ec;
  // A link kept by the Linux kernel that points to the running program.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw OsError("Programmpfad nicht lesbar: " + ec.message());
  return p;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

long current_process_id() { return static_cast<long>(::getpid()); }

void os_random_bytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on until the
  // buffer is full.
  while (size > 0) {
    ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error_from_code("Zufallsquelle nicht lesbar", errno);
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}

void show_message(const std::string& title, const std::string& text, bool /*is_error*/) {
  std::cerr << title << ": " << text << std::endl;
}

// No message boxes here.
bool show_information_box(const std::string& /*title*/, const std::string& /*text*/) {
  return false;
}

void open_with_default_handler(const std::string& target) {
  // xdg-open returns at once for most handlers; the child is not waited for.
  start_process({"xdg-open", target});
}

}  // namespace olvara::platform
