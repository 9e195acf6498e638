// Win32 implementation of platform/program_search.hpp.
#include <windows.h>

#include <system_error>
#include <vector>

#include "platform/program_search.hpp"
#include "platform/system.hpp"

namespace olvara::platform {
namespace {

// The entries of a ";"-separated list, surrounding quotes removed, empty ones skipped.
std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // "<=" gives the text after the last ";" its own pass: "a;" yields "a", then an empty item at
  // start 2, which is skipped.
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    start = end + 1;
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
      item = item.substr(1, item.size() - 2);
    }
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

}  // namespace

// The folder loop is the outer one, so an earlier PATH folder wins even if a later one holds the
// name with an extension listed earlier. Returns nothing when no candidate is a regular file.
std::optional<std::filesystem::path> find_program_on_search_path(const std::string& name) {
  namespace fs = std::filesystem;
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return std::nullopt;
  // A name that has an extension is tried only as given; otherwise the PATHEXT endings replace
  // this empty one, so "tool" never matches a file without an extension.
  std::vector<std::string> extensions{""};
  if (!path_from_utf8(name).has_extension()) {
    extensions = split_list(get_env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
  }
  for (const std::string& dir : split_list(get_env("PATH").value_or(""))) {
    for (const std::string& extension : extensions) {
      fs::path candidate = path_from_utf8(dir) / path_from_utf8(name + extension);
      // With an error code, a folder that can't be read counts as no match instead of throwing.
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace olvara::platform
