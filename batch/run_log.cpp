#include "batch/run_log.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/file_append.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

fs::path LOG_PATH;
fs::path DEFAULT_ROOT;
bool CONSOLE_OUTPUT = true;

namespace {

// The text with the line ends of the system's text files: CR LF on Windows.
std::string text_file_lines(const std::string& text) {
#ifdef _WIN32
  std::string lines;
  lines.reserve(text.size() + text.size() / 32 + 2);
  for (char c : text) {
    if (c == '\n') lines.push_back('\r');
    lines.push_back(c);
  }
  return lines;
#else
  return text;
#endif
}

// Appends text with the line ends of text files. False on any failure.
bool append_text(const fs::path& path, const std::string& text) {
  try {
    if (path.has_parent_path()) platform::try_create_folders(path.parent_path());
    platform::append_file_unsynced(path, text_file_lines(text));
    return true;
  } catch (...) {
    return false;
  }
}

bool same_file_name(const fs::path& a, const fs::path& b) {
  try {
    return platform::resolve_path(a) == platform::resolve_path(b);
  } catch (...) {
    return a == b;
  }
}

}  // namespace

void log(std::string_view message) {
  // Built by appending: GCC 12 warns (-Wrestrict, wrongly) about a
  // const char* + std::string concatenation here.
  std::string line = "[";
  line += core::hms_local(core::now());
  line += "] ";
  line += message;
  if (CONSOLE_OUTPUT) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (!LOG_PATH.empty()) append_text(LOG_PATH, line + "\n");
}

void write_fatal_error(const std::exception& error) {
  std::string record = "[";
  record += core::hms_local(core::now());
  record += "] FATAL: ";
  record += format_error(error);
  record += "\n";
  record += error_trace(error);
  record += "\n";
  std::vector<fs::path> candidates;
  if (!LOG_PATH.empty()) candidates.push_back(LOG_PATH);
  fs::path fallback = DEFAULT_ROOT / RUN_LOG_FILE_NAME;
  if (candidates.empty() || !same_file_name(candidates.front(), fallback)) {
    candidates.push_back(fallback);
  }
  for (const auto& candidate : candidates) {
    if (append_text(candidate, record)) return;
  }
}

void empty_run_log(const fs::path& path) {
  try {
    platform::write_file_unsynced(path, "");
  } catch (...) {
  }
}

}  // namespace olvara::batch
