#include "batch/run_history.hpp"

#include <algorithm>
#include <cstdio>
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

// The side files of runs that did not get the lock, beside the history:
// "<history name>.<20 digits: ns since 1970>.<process id>-<8 hex digits>.run".
// The time stamp first, so that their names sort as they were written; the
// ending is not ".tmp", so that clean-ups of temporary files leave them.
constexpr std::string_view SIDE_FILE_ENDING = ".run";

bool side_file_name(std::string_view entry, std::string_view history) {
  if (entry.size() <= history.size() + 1 + SIDE_FILE_ENDING.size() ||
      entry.substr(0, history.size()) != history || entry[history.size()] != '.' ||
      entry.substr(entry.size() - SIDE_FILE_ENDING.size()) != SIDE_FILE_ENDING) {
    return false;
  }
  const std::string_view middle =
      entry.substr(history.size() + 1, entry.size() - history.size() - 1 - SIDE_FILE_ENDING.size());
  const std::size_t dot = middle.find('.');
  const std::size_t dash = middle.find('-');
  return dot == 20 && middle.find_first_not_of("0123456789") == dot && dash != std::string::npos &&
         dash > dot + 1 && middle.find_first_not_of("0123456789", dot + 1) == dash &&
         middle.size() - dash - 1 == 8 &&
         middle.find_first_not_of("0123456789abcdef", dash + 1) == std::string_view::npos;
}

// One side file's run, as read: its line without line end, or nothing when
// the file is no single history record.
struct SideRun {
  fs::path file;
  std::string line;
  std::optional<HistoryRun> run;  // nothing: the file is damaged
  bool in_history = false;        // its line is in the history already
};

// The side files of the history at `path`, in the order they were written.
// One that vanished (merged meanwhile by the run holding the lock) or cannot
// be read is left out; it stays for the next run.
std::vector<SideRun> read_side_files(const fs::path& path) {
  const std::string history = platform::path_to_utf8(path.filename());
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::vector<fs::path> files;
  for (const fs::path& entry : platform::list_folder(folder)) {
    if (side_file_name(platform::path_to_utf8(entry.filename()), history) &&
        !platform::is_link(entry) && platform::file_info(entry).is_file()) {
      files.push_back(entry);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<SideRun> sides;
  for (const fs::path& file : files) {
    std::string text;
    try {
      text = platform::read_file_shared(file);
    } catch (const OsError&) {
      continue;
    }
    SideRun side{file, {}, std::nullopt, false};
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find('\n') == std::string::npos) {
      side.run = parse_history_line(text);
      side.line = std::move(text);
    }
    sides.push_back(std::move(side));
  }
  return sides;
}

std::string side_warning(const SideRun& side) {
  return "Zusatzdatei " + platform::path_to_utf8(side.file.filename()) +
         " der Laufhistorie ist ungueltig und wird uebersprungen.";
}

// The start of the record on a history line, "" when the line does not begin
// like one.
std::string_view record_start(std::string_view line) {
  if (line.substr(0, RECORD_START.size()) != RECORD_START) return {};
  const std::string_view rest = line.substr(RECORD_START.size());
  const std::size_t quote = rest.find('"');
  return quote == std::string_view::npos ? std::string_view() : rest.substr(0, quote);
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

// Side files in `sides` whose line is in the history already (a run that
// merged them died before it deleted them) are marked in_history; only
// lines that begin with the same start are compared.
HistoryScan scan_history(const fs::path& path, std::string_view since,
                         std::vector<SideRun>* sides = nullptr) {
  HistoryScan scan;
  LineReader reader(path);
  LineReader::Line line;
  while (reader.next(line)) {
    if (sides != nullptr && !sides->empty()) {
      const std::string_view start = record_start(line.text);
      for (SideRun& side : *sides) {
        if (side.run && !start.empty() && side.run->started_at == start && side.line == line.text) {
          side.in_history = true;
        }
      }
    }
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

HistoryRun stored_run(const HistoryRun& run) {
  auto stored = parse_history_line(history_line(run));
  return stored ? std::move(*stored) : run;  // history_line always makes a record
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
  std::vector<SideRun> sides = read_side_files(path);
  HistoryScan scan = scan_history(path, since, &sides);
  HistoryReading reading;
  for (auto& run : scan.runs) reading.runs.push_back(std::move(run.run));
  reading.warnings = std::move(scan.warnings);
  reading.first_scheduled_start = std::move(scan.first_scheduled_start);
  for (auto& side : sides) {
    if (!side.run) {
      reading.warnings.push_back(side_warning(side));
    } else if (!side.in_history) {
      if (reading.first_scheduled_start.empty() && side.run->scheduled_task) {
        reading.first_scheduled_start = side.run->started_at;
      }
      if (side.run->started_at >= since) reading.runs.push_back(std::move(*side.run));
    }
  }
  return reading;
}

HistoryReading append_run_history(const fs::path& path, const HistoryRun& run,
                                  std::string_view since, std::size_t limit, std::size_t trimmed) {
  // The side files of runs that did not get the lock go in with this run's
  // line, in the same write, before a trim decides what to keep; only then
  // are they deleted. A side line that a run which died after the write left
  // is in the file already and goes in no second time.
  std::vector<SideRun> sides = read_side_files(path);
  HistoryScan scan = scan_history(path, since, &sides);
  std::vector<std::string> warnings = std::move(scan.warnings);
  std::vector<std::string> lines;        // what this step adds, each ending in LF
  std::vector<const HistoryRun*> added;  // their runs
  for (const SideRun& side : sides) {
    if (!side.run) {
      warnings.push_back(side_warning(side));
    } else if (!side.in_history) {
      lines.push_back(side.line + "\n");
      added.push_back(&*side.run);
    }
  }
  lines.push_back(history_line(run));
  added.push_back(&run);

  std::size_t first_kept = 0;   // of the records in the file
  std::size_t first_added = 0;  // of `added`
  if (scan.record_lines.size() + added.size() <= limit) {
    // A line cut off by a crash gets its line end first, so that the new
    // lines stand on their own; all go out in the same write.
    std::string bytes = scan.ends_with_line_end ? "" : "\n";
    for (const auto& line : lines) bytes += line;
    platform::append_file_synced(path, bytes);
  } else {
    // Past the limit: back to the last `trimmed` runs, the new ones included.
    const std::size_t keep = std::min(trimmed, limit);
    first_added = added.size() - std::min(added.size(), keep);
    const std::size_t keep_old = keep - (added.size() - first_added);
    first_kept = scan.record_lines.size() - std::min(scan.record_lines.size(), keep_old);
    std::string last;
    for (std::size_t i = first_added; i < lines.size(); ++i) last += lines[i];
    write_trimmed(path, scan.record_lines, first_kept, last);
  }
  // In the history now (or dropped, damaged or trimmed): what stays of one
  // that cannot be deleted is recognised the next time.
  for (const SideRun& side : sides) platform::remove_file(side.file);

  HistoryReading reading;
  for (auto& kept : scan.runs) {
    if (kept.record >= first_kept) reading.runs.push_back(std::move(kept.run));
  }
  for (std::size_t i = first_added; i + 1 < added.size(); ++i) {
    if (added[i]->started_at >= since) reading.runs.push_back(*added[i]);
  }
  reading.runs.push_back(run);
  reading.warnings = std::move(warnings);
  reading.first_scheduled_start = std::move(scan.first_scheduled_start);
  for (const HistoryRun* r : added) {
    if (!reading.first_scheduled_start.empty()) break;
    if (r->scheduled_task) reading.first_scheduled_start = r->started_at;
  }
  return reading;
}

void append_run_history_unlocked(const fs::path& path, const HistoryRun& run) {
  // A name of its own (the time stamp, this process and a random part), and
  // written under a temporary name: no half side file is ever found.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, ".%020lld", static_cast<long long>(ns < 0 ? 0 : ns));
  fs::path base = path;
  base += stamp;
  std::string name = platform::path_to_utf8(core::unique_temporary_path(base).filename());
  name.replace(name.size() - 4, 4, SIDE_FILE_ENDING);  // ".tmp" -> ".run"
  core::write_file_atomically(path.parent_path() / platform::path_from_utf8(name),
                              history_line(run));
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
