#include "batch/run_log.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

fs::path LOG_PATH;
fs::path DEFAULT_ROOT;
bool CONSOLE_OUTPUT = true;

namespace {

// Appends text in text mode (CR LF line ends on Windows). False on any failure.
bool append_text(const fs::path& path, const std::string& text) {
  try {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::app);
    if (!out) return false;
    out << text;
    out.close();
    return !out.fail();
  } catch (...) {
    return false;
  }
}

bool same_file_name(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
  return (ec1 || ec2) ? a == b : ca == cb;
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
    std::ofstream out(path, std::ios::trunc);
  } catch (...) {
  }
}

}  // namespace olvara::batch
