#include "batch/run_history.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/file_append.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

// Compact JSON on one line; ill-formed UTF-8 (a file name from an odd
// folder) becomes U+FFFD instead of failing the run.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct HistoryFile {
  std::vector<std::string> lines;  // the non-blank lines, without line ends
  bool ends_with_line_end = true;  // also true for an empty or missing file
};

HistoryFile read_lines(const fs::path& path) {
  HistoryFile file;
  std::error_code ec;
  if (!fs::exists(path, ec)) return file;
  const std::string failure =
      "Laufhistorie " + platform::path_to_utf8(path) + " kann nicht gelesen werden";
  std::string bytes;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OsError(failure);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw OsError(failure);
  } catch (const OsError&) {
    throw;
  } catch (const std::exception& e) {
    // The stream's own error, a folder in the file's place for one.
    throw OsError(failure + ": " + e.what());
  }
  file.ends_with_line_end = bytes.empty() || bytes.back() == '\n';
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) file.lines.push_back(std::move(line));
    start = end + 1;
  }
  return file;
}

// The runs of the file's lines, with a warning for each line skipped.
HistoryReading parse_lines(const HistoryFile& file) {
  HistoryReading reading;
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    if (auto run = parse_history_line(file.lines[i])) {
      reading.runs.push_back(std::move(*run));
      continue;
    }
    const bool cut_off = i + 1 == file.lines.size() && !file.ends_with_line_end;
    reading.warnings.push_back("Zeile " + std::to_string(i + 1) + " der Laufhistorie ist " +
                               (cut_off ? "unvollstaendig" : "kein gueltiger Laufeintrag") +
                               " und wird uebersprungen.");
  }
  return reading;
}

}  // namespace

std::string history_line(const HistoryRun& run) {
  Json packages = Json::array();
  for (const auto& p : run.packages) {
    packages.push_back(Json{{"package", p.package},
                            {"status", p.status},
                            {"detail", p.detail},
                            {"file", p.file},
                            {"size", p.size ? Json(*p.size) : Json(nullptr)}});
  }
  Json line{{"started_at", run.started_at},
            {"ended_at", run.ended_at},
            {"scheduled_task", run.scheduled_task},
            {"exit_code", run.exit_code},
            {"error", run.error},
            {"packages", packages}};
  return compact(line) + "\n";
}

std::optional<HistoryRun> parse_history_line(std::string_view line) {
  Json value = Json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  HistoryRun run;
  auto started = text_member(value, "started_at");
  auto ended = text_member(value, "ended_at");
  auto scheduled = value.find("scheduled_task");
  auto exit_code = value.find("exit_code");
  auto packages = value.find("packages");
  if (!started || !ended || scheduled == value.end() || !scheduled->is_boolean() ||
      exit_code == value.end() || !exit_code->is_number_integer() || packages == value.end() ||
      !packages->is_array()) {
    return std::nullopt;
  }
  run.started_at = *started;
  run.ended_at = *ended;
  run.scheduled_task = scheduled->get<bool>();
  run.exit_code = exit_code->get<int>();
  run.error = text_member(value, "error").value_or("");
  for (const auto& entry : *packages) {
    if (!entry.is_object()) return std::nullopt;
    HistoryPackage p;
    auto package = text_member(entry, "package");
    auto status = text_member(entry, "status");
    if (!package || !status) return std::nullopt;
    p.package = *package;
    p.status = *status;
    p.detail = text_member(entry, "detail").value_or("");
    p.file = text_member(entry, "file").value_or("");
    auto size = entry.find("size");
    if (size != entry.end() && size->is_number_integer()) p.size = size->get<std::int64_t>();
    run.packages.push_back(std::move(p));
  }
  return run;
}

HistoryPackage history_package(const PackageResult& result) {
  HistoryPackage p{result.package, result.status, result.detail, "", std::nullopt};
  if (result.files && !result.files->empty()) {
    const fs::path file = platform::path_from_utf8(result.files->front());
    p.file = platform::path_to_utf8(file.filename());
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!ec) p.size = static_cast<std::int64_t>(size);
  }
  return p;
}

HistoryReading read_run_history(const fs::path& path) { return parse_lines(read_lines(path)); }

std::vector<std::string> append_run_history(const fs::path& path, const HistoryRun& run,
                                            std::size_t limit) {
  const HistoryFile file = read_lines(path);
  const std::string line = history_line(run);
  if (file.lines.size() + 1 <= limit) {
    // Only the last line can have been cut off by a crash while appending;
    // it gets its line end first, so that the new line stands on its own.
    // Both go out in the same write.
    std::vector<std::string> warnings;
    if (!file.ends_with_line_end && !parse_history_line(file.lines.back())) {
      warnings.push_back("Zeile " + std::to_string(file.lines.size()) +
                         " der Laufhistorie ist unvollstaendig und wird uebersprungen.");
    }
    platform::append_file_synced(path, file.ends_with_line_end ? line : "\n" + line);
    return warnings;
  }
  HistoryReading reading = parse_lines(file);
  // Over the limit: the last runs (skipped lines dropped) in a new file.
  const std::size_t keep = limit == 0 ? 0 : limit - 1;
  const std::size_t first = reading.runs.size() > keep ? reading.runs.size() - keep : 0;
  std::string text;
  for (std::size_t i = first; i < reading.runs.size(); ++i) text += history_line(reading.runs[i]);
  if (limit > 0) text += line;
  core::write_file_atomically(path, text);
  return std::move(reading.warnings);
}

}  // namespace olvara::batch
