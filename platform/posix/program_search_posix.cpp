// POSIX implementation of platform/program_search.hpp.
#include <unistd.h>

#include <system_error>

#include "platform/program_search.hpp"
#include "platform/system.hpp"

namespace olvara::platform {

// Walks the directories of PATH from left to right and returns the first match that is a regular
// file this process may execute; an empty name, a name with a slash or no match gives nullopt.
std::optional<std::filesystem::path> find_program_on_search_path(const std::string& name) {
  namespace fs = std::filesystem;
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const std::string path = get_env("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    // Empty parts, as in "/bin::/usr/bin", are skipped rather than taken as the current directory.
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace olvara::platform
