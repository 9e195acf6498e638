#include "batch/run_history.hpp"

#include <algorithm>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/file_append.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

std::chrono::milliseconds RUN_HISTORY_LOCK_WAIT = std::chrono::seconds(10);

namespace {

// Compact JSON on one line; ill-formed UTF-8 (a file name from an odd
// folder) becomes U+FFFD instead of failing the run.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A history line's run, built from the JSON parser's events without a
// document tree of the line: the overview page parses a few hundred lines
// of 80 kB each per run. What makes a line no record (a member missing or
// of another type, a package without its label or status) stops the parser.
// Members it does not know are passed over; of a member given twice, the
// last counts. Texts are copied, not taken over from the parser: its buffer
// keeps its size for the next text, and each copy only the size it needs.
class HistoryLineReader final : public nlohmann::json_sax<Json> {
 public:
  std::optional<HistoryRun> result() {
    if (!started_ || !ended_ || !scheduled_ || !exit_code_ || !packages_) return std::nullopt;
    return std::move(run_);
  }

  bool null() override { return value(); }
  bool boolean(bool value) override {
    if (in_run() && key_ == "scheduled_task") {
      run_.scheduled_task = value;
      scheduled_ = true;
      return true;
    }
    return this->value();
  }
  bool number_integer(number_integer_t value) override { return integer(value); }
  bool number_unsigned(number_unsigned_t value) override {
    return integer(static_cast<std::int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& value) override {
    if (in_run()) {
      if (key_ == "started_at") return assign(run_.started_at, started_, value);
      if (key_ == "ended_at") return assign(run_.ended_at, ended_, value);
      if (key_ == "error") {
        run_.error = value;
        return true;
      }
    } else if (in_package()) {
      HistoryPackage& p = run_.packages.back();
      if (key_ == "package") return assign(p.package, package_, value);
      if (key_ == "status") return assign(p.status, status_, value);
      if (key_ == "detail") p.detail = value;
      if (key_ == "file") p.file = value;
      if (key_ == "size") p.size.reset();
      return true;
    }
    return this->value();
  }

  bool start_object(std::size_t) override {
    if (skipping_ > 0 || !(depth_ == 0 || in_package_list())) return skip_into();
    if (in_package_list()) {
      run_.packages.emplace_back();
      package_ = status_ = false;
    }
    ++depth_;
    key_.clear();
    return true;
  }
  bool end_object() override {
    if (skipping_ > 0) return --skipping_, true;
    --depth_;
    if (depth_ == 2) return package_ && status_;  // a package's end
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping_ > 0 || !in_run() || key_ != "packages") return skip_into();
    run_.packages.clear();
    packages_ = true;
    ++depth_;
    return true;
  }
  bool end_array() override {
    if (skipping_ > 0) return --skipping_, true;
    --depth_;
    return true;
  }
  bool key(string_t& key) override {
    if (skipping_ == 0) key_ = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool in_run() const { return skipping_ == 0 && depth_ == 1; }
  bool in_package_list() const { return skipping_ == 0 && depth_ == 2; }
  bool in_package() const { return skipping_ == 0 && depth_ == 3; }

  // A scalar that is not where a member of the record is expected.
  bool value() {
    if (skipping_ > 0) return true;
    if (depth_ == 0 || in_package_list()) return false;  // no run object, no package object
    if (in_run()) {
      if (key_ == "started_at") started_ = false;
      if (key_ == "ended_at") ended_ = false;
      if (key_ == "scheduled_task") scheduled_ = false;
      if (key_ == "exit_code") exit_code_ = false;
      if (key_ == "packages") packages_ = false;
      if (key_ == "error") run_.error.clear();
    } else if (in_package()) {
      HistoryPackage& p = run_.packages.back();
      if (key_ == "package") package_ = false;
      if (key_ == "status") status_ = false;
      if (key_ == "detail") p.detail.clear();
      if (key_ == "file") p.file.clear();
      if (key_ == "size") p.size.reset();
    }
    return true;
  }

  bool integer(std::int64_t value) {
    if (in_run() && key_ == "exit_code") {
      run_.exit_code = static_cast<int>(value);
      exit_code_ = true;
      return true;
    }
    if (in_package() && key_ == "size") {
      run_.packages.back().size = value;
      return true;
    }
    return this->value();
  }

  static bool assign(std::string& to, bool& present, const string_t& value) {
    to = value;
    present = true;
    return true;
  }

  // An object or array that is not part of the record: passed over, unless
  // it stands where the run or a package belongs.
  bool skip_into() {
    if (skipping_ == 0) {
      if (depth_ == 0 || in_package_list()) return false;
      value();  // what it replaces counts as missing
    }
    ++skipping_;
    return true;
  }

  HistoryRun run_;
  std::string key_;
  int depth_ = 0;     // 1 in the run, 2 in its package list, 3 in a package
  int skipping_ = 0;  // nesting inside a value that is passed over
  bool started_ = false, ended_ = false, scheduled_ = false, exit_code_ = false;
  bool packages_ = false, package_ = false, status_ = false;
};

// Whether a history line was started by the scheduled task, from as little
// of the line as it takes: the parser stops at the run's "scheduled_task",
// which history_line writes third. Nothing when the line has no such flag.
class ScheduledFlagReader final : public nlohmann::json_sax<Json> {
 public:
  std::optional<bool> scheduled;

  bool null() override { return true; }
  bool boolean(bool value) override {
    if (depth_ != 1 || key_ != "scheduled_task") return true;
    scheduled = value;
    return false;  // enough of the line
  }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_, true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& key) override {
    if (depth_ == 1) key_ = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int depth_ = 0;
  std::string key_;
};

bool scheduled_line(std::string_view line) {
  ScheduledFlagReader reader;
  Json::sax_parse(line.begin(), line.end(), &reader);
  return reader.scheduled.value_or(false);
}

// The lines of a history file, read in pieces of 1 MB, so that a large
// history is never held whole. Lines end at LF; a CR before the LF is not
// part of the line.
class LineReader {
 public:
  struct Line {
    std::size_t number = 0;  // in the file, from 1, blank lines counted
    std::string_view text;   // without its line end
    bool complete = true;    // false for a last line without line end
  };

  // Reads the file at `path`; a missing file has no lines.
  explicit LineReader(const fs::path& path) {
    if (platform::file_info(path).kind != platform::FileInfo::Kind::None) file_.emplace(path);
  }

  // The next line that is not blank; false at the end.
  bool next(Line& line) {
    for (;;) {
      if (!take_line(line)) return false;
      if (line.text.find_first_not_of(" \t\r") != std::string_view::npos) return true;
    }
  }

  // True when the file is empty or ends with a line end.
  bool ends_with_line_end() const { return ends_with_line_end_; }

 private:
  bool take_line(Line& line) {
    for (;;) {
      const std::size_t end = pending_.find('\n', start_);
      if (end != std::string::npos) {
        line = {++number_, trimmed(std::string_view(pending_).substr(start_, end - start_)), true};
        start_ = end + 1;
        return true;
      }
      if (!fill()) {
        if (start_ == pending_.size()) return false;
        line = {++number_, trimmed(std::string_view(pending_).substr(start_)), false};
        start_ = pending_.size();
        ends_with_line_end_ = false;
        return true;
      }
    }
  }

  // More bytes after what is left of the last piece; false at the end.
  bool fill() {
    if (!file_) return false;
    pending_.erase(0, start_);
    start_ = 0;
    const std::size_t kept = pending_.size();
    pending_.resize(kept + PIECE);
    const std::size_t got = file_->read_some(pending_.data() + kept, PIECE);
    pending_.resize(kept + got);
    return got > 0;
  }

  static std::string_view trimmed(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
  }

  static constexpr std::size_t PIECE = 1 << 20;
  std::optional<platform::SharedInputFile> file_;
  std::string pending_;
  std::size_t start_ = 0;
  std::size_t number_ = 0;
  bool ends_with_line_end_ = true;
};

std::string skipped_warning(const LineReader::Line& line) {
  return "Zeile " + std::to_string(line.number) + " der Laufhistorie ist " +
         (line.complete ? "ungueltig" : "unvollstaendig") + " und wird uebersprungen.";
}

// Every history line begins with the run's start (history_line keeps the
// members in order) and ends with its package list: such a line whose
// start lies before `since` is an older run that need not be parsed.
constexpr std::string_view RECORD_START = "{\"started_at\":\"";

bool older_record(std::string_view line, std::string_view since) {
  if (since.empty() || line.substr(0, RECORD_START.size()) != RECORD_START ||
      line.size() < RECORD_START.size() + since.size() + 2 ||
      line.substr(line.size() - 2) != "]}") {
    return false;
  }
  return line.substr(RECORD_START.size(), since.size()) < since;
}

// One pass over the history: the runs from `since` on, with the number of
// their record among all records, and where each record is in the file.
struct HistoryScan {
  struct Run {
    std::size_t record;
    HistoryRun run;
  };
  std::vector<Run> runs;
  std::vector<std::size_t> record_lines;  // line number of each record
  std::vector<std::string> warnings;
  std::string first_scheduled_start;
  bool ends_with_line_end = true;
};

HistoryScan scan_history(const fs::path& path, std::string_view since) {
  HistoryScan scan;
  LineReader reader(path);
  LineReader::Line line;
  while (reader.next(line)) {
    if (older_record(line.text, since)) {
      // Its start is the text after RECORD_START up to the next quote.
      if (scan.first_scheduled_start.empty() && scheduled_line(line.text)) {
        const std::string_view rest = line.text.substr(RECORD_START.size());
        scan.first_scheduled_start = std::string(rest.substr(0, rest.find('"')));
      }
      scan.record_lines.push_back(line.number);
      continue;
    }
    auto run = parse_history_line(line.text);
    if (!run) {
      scan.warnings.push_back(skipped_warning(line));
      continue;
    }
    if (scan.first_scheduled_start.empty() && run->scheduled_task) {
      scan.first_scheduled_start = run->started_at;
    }
    if (run->started_at >= since) scan.runs.push_back({scan.record_lines.size(), std::move(*run)});
    scan.record_lines.push_back(line.number);
  }
  scan.ends_with_line_end = reader.ends_with_line_end();
  return scan;
}

// Replaces the history with its records from the record `first_record` on
// (`record_lines` holds the line of each) and then `last`, through a
// temporary file of this process's own. The records are copied as they
// are, each ending in LF.
void write_trimmed(const fs::path& path, const std::vector<std::size_t>& record_lines,
                   std::size_t first_record, const std::string& last) {
  const fs::path temporary = core::unique_temporary_path(path);
  try {
    {
      platform::SyncedOutputFile out(temporary);
      std::string piece;
      std::size_t next = first_record;
      LineReader reader(path);
      LineReader::Line line;
      while (next < record_lines.size() && reader.next(line)) {
        if (line.number != record_lines[next]) continue;
        ++next;
        piece += line.text;
        piece += '\n';
        if (piece.size() >= (1u << 20)) {
          out.write(piece);
          piece.clear();
        }
      }
      piece += last;
      out.write(piece);
      out.finish();
    }
    // The history is closed by now: where the system cannot rename over a
    // file that is open (Wine, older Windows), the replace would wait for
    // this reader in vain.
    platform::replace_file(temporary, path);
  } catch (...) {
    platform::remove_tree_best_effort(temporary);
    throw;
  }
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
  HistoryLineReader reader;
  if (!Json::sax_parse(line.begin(), line.end(), &reader)) return std::nullopt;
  return reader.result();
}

HistoryPackage history_package(const PackageResult& result) {
  HistoryPackage p{result.package, result.status, result.detail, "", std::nullopt};
  if (result.files && !result.files->empty()) {
    const fs::path file = platform::path_from_utf8(result.files->front());
    p.file = platform::path_to_utf8(file.filename());
    const platform::FileInfo info = platform::file_info(file);
    if (info.is_file()) p.size = static_cast<std::int64_t>(info.size);
  }
  return p;
}

HistoryReading read_run_history(const fs::path& path, std::string_view since) {
  HistoryScan scan = scan_history(path, since);
  HistoryReading reading;
  for (auto& run : scan.runs) reading.runs.push_back(std::move(run.run));
  reading.warnings = std::move(scan.warnings);
  reading.first_scheduled_start = std::move(scan.first_scheduled_start);
  return reading;
}

HistoryReading append_run_history(const fs::path& path, const HistoryRun& run,
                                  std::string_view since, std::size_t limit, std::size_t trimmed) {
  HistoryScan scan = scan_history(path, since);
  const std::string line = history_line(run);
  std::size_t first_kept = 0;
  if (scan.record_lines.size() + 1 <= limit) {
    // A line cut off by a crash gets its line end first, so that the new
    // line stands on its own; both go out in the same write.
    platform::append_file_synced(path, scan.ends_with_line_end ? line : "\n" + line);
  } else {
    // Past the limit: back to the last `trimmed` runs, this one included.
    const std::size_t keep = std::min(trimmed, limit);
    first_kept =
        scan.record_lines.size() - std::min(scan.record_lines.size(), keep == 0 ? 0 : keep - 1);
    write_trimmed(path, scan.record_lines, first_kept, keep == 0 ? std::string() : line);
  }
  HistoryReading reading;
  for (auto& kept : scan.runs) {
    if (kept.record >= first_kept) reading.runs.push_back(std::move(kept.run));
  }
  reading.runs.push_back(run);
  reading.warnings = std::move(scan.warnings);
  reading.first_scheduled_start = std::move(scan.first_scheduled_start);
  if (reading.first_scheduled_start.empty() && run.scheduled_task) {
    reading.first_scheduled_start = run.started_at;
  }
  return reading;
}

void append_run_history_unlocked(const fs::path& path, const HistoryRun& run) {
  platform::append_file_synced(path, "\n" + history_line(run));
}

std::optional<platform::FileLock> lock_run_history(const fs::path& path,
                                                   std::chrono::milliseconds wait) {
  return platform::lock_file(path.parent_path() / RUN_HISTORY_LOCK_FILE_NAME, wait);
}

void remove_leftover_temporaries(const fs::path& file) noexcept {
  try {
    // "<name>.<process id>-<8 hex digits>.tmp", as unique_temporary_path names them.
    const std::string name = platform::path_to_utf8(file.filename()) + ".";
    for (const fs::path& entry : platform::list_folder(file.parent_path())) {
      const std::string entry_name = platform::path_to_utf8(entry.filename());
      if (entry_name.size() <= name.size() + 4 || entry_name.rfind(name, 0) != 0 ||
          entry_name.substr(entry_name.size() - 4) != ".tmp") {
        continue;
      }
      const std::string middle =
          entry_name.substr(name.size(), entry_name.size() - name.size() - 4);
      const std::size_t dash = middle.find('-');
      const bool ours = dash != std::string::npos && dash > 0 && middle.size() - dash - 1 == 8 &&
                        middle.find_first_not_of("0123456789") == dash &&
                        middle.find_first_not_of("0123456789abcdef", dash + 1) == std::string::npos;
      if (ours && !platform::is_link(entry) && platform::file_info(entry).is_file()) {
        platform::remove_tree_best_effort(entry);
      }
    }
  } catch (...) {
    // Left for the next run.
  }
}

}  // namespace olvara::batch
