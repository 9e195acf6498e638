#include "batch/traffic_statistics.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "batch/archive_overview_page.hpp"
#include "batch/run_log.hpp"
#include "batch/run_loop.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/compact_json.hpp"
#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"
#include "platform/thread_name.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

// Version 3 summarises paths without tokens and counts a visitor only with
// a page view; version 2 counted a day split across logs whole. A file of an
// earlier version keeps showing its glance until the step has summarised its
// logs anew: none of its log lines is taken over.
constexpr std::string_view HEADER = R"({"format":"olvara-statistik","version":3,)";
constexpr std::string_view EARLIER_HEADERS[] = {R"({"format":"olvara-statistik","version":1,)",
                                                R"({"format":"olvara-statistik","version":2,)"};
constexpr std::string_view GLANCE_KEY = R"("glance":)";
constexpr std::string_view DAYS_KEY = R"("days":)";
constexpr std::string_view LOGS_LINE = R"("logs":[)";
constexpr std::string_view FOOTER = "]}";
// How a package page ends (render_package_page).
constexpr std::string_view PAGE_ENDING = "</html>\n";

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A log of the statistics file: the members that say which file it is and
// what it covers, its line as stored, and its full summary once read.
struct IndexedLog {
  std::string file;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::optional<Day> first_day, last_day;
  // As stored, without the separating comma: in the statistics file's text
  // (ParsedFile::text), or in `made` for a line made by this run.
  std::string_view line;
  std::unique_ptr<std::string> made;
  std::size_t summary_at = 0;  // where the summary's members begin in `line`
  std::optional<core::LogSummary> summary;
  core::LogSummary brief;  // the scalar members (no lists)
};

// The members of a log line before the summary's, and the comma after them.
bool take_log_head(core::CompactJsonReader& in, IndexedLog& log) {
  std::string text;
  auto optional_day = [&](std::optional<Day>& out) {
    out.reset();
    if (in.next_is('n')) return in.take_null();
    if (!in.take_string(text)) return false;
    out = core::parse_summary_day(text);
    return out.has_value();
  };
  return in.take('{') && in.take_key("file") && in.take_string(log.file) && in.take(',') &&
         in.take_key("size") && in.take_uint(log.size) && in.take(',') && in.take_key("modified") &&
         in.take_int(log.modified_ns) && in.take(',') && in.take_key("first_day") &&
         optional_day(log.first_day) && in.take(',') && in.take_key("last_day") &&
         optional_day(log.last_day) && in.take(',');
}

// True when `line` is one JSON object, whole: its outermost brace closes
// exactly at its end (brackets and braces counted outside strings). A line
// cut at any point is not. Its members are not checked (load_summary).
bool whole_object(std::string_view line) {
  if (line.empty() || line.front() != '{') return false;
  const char* const end = line.data() + line.size();
  int depth = 0;
  for (const char* p = line.data(); p < end; ++p) {
    switch (*p) {
      case '"':
        // To the closing quote: one not escaped by an odd run of backslashes.
        for (;;) {
          p = static_cast<const char*>(
              std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
          if (p == nullptr) return false;
          std::size_t backslashes = 0;
          while (p[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
          if (backslashes % 2 == 0) break;
        }
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) return p + 1 == end;
        break;
      default:
        break;
    }
  }
  return false;
}

// The scalar members of a stored line (its lists are not read); nothing
// when the line is no log line. A NUL byte anywhere in it is damage: the
// file is written without waiting for the disk, and after a crash the
// system may leave zeros where its bytes had not arrived.
std::optional<IndexedLog> index_line(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  IndexedLog log;
  core::CompactJsonReader in(line);
  if (!take_log_head(in, log)) return std::nullopt;
  log.summary_at = in.position();
  if (!core::read_log_summary_members(in, log.brief, true)) return std::nullopt;
  log.line = line;
  return log;
}

// The full summary of an indexed log (read once); false when its line is damaged.
bool load_summary(IndexedLog& log) {
  if (log.summary) return true;
  core::LogSummary summary;
  core::CompactJsonReader in(log.line.substr(log.summary_at));
  if (!(core::read_log_summary_members(in, summary) && in.take('}') && in.at_end())) return false;
  log.summary = std::move(summary);
  return true;
}

std::string log_line(const StoredLogSummary& log) {
  Json value;
  value["file"] = log.file;
  value["size"] = log.size;
  value["modified"] = log.modified_ns;
  const auto& days = log.summary.days;
  value["first_day"] =
      days.empty() ? Json(nullptr) : Json(core::summary_day_text(days.front().day));
  value["last_day"] = days.empty() ? Json(nullptr) : Json(core::summary_day_text(days.back().day));
  const Json summary = core::log_summary_json(log.summary);
  for (const auto& [key, member] : summary.items()) value[key] = member;
  return dump(value);
}

IndexedLog indexed(const StoredLogSummary& stored) {
  IndexedLog log;
  log.file = stored.file;
  log.size = stored.size;
  log.modified_ns = stored.modified_ns;
  if (!stored.summary.days.empty()) {
    log.first_day = stored.summary.days.front().day;
    log.last_day = stored.summary.days.back().day;
  }
  log.brief = stored.summary;
  log.summary = stored.summary;
  log.made = std::make_unique<std::string>(log_line(stored));
  log.line = *log.made;
  return log;
}

bool log_order(const IndexedLog& a, const IndexedLog& b) {
  // Logs without days first, then by their days, then by name.
  if (a.first_day.has_value() != b.first_day.has_value()) return !a.first_day.has_value();
  if (a.first_day != b.first_day) return a.first_day < b.first_day;
  if (a.last_day != b.last_day) return a.last_day < b.last_day;
  return a.file < b.file;
}

// A row of a day and its numbers, as Json::dump() writes it: ["2024-12-16",1,2].
// By hand: the rows of all days are written whenever a log is added.
void append_day_row(std::string& out, Day day, std::initializer_list<std::int64_t> numbers) {
  out += "[\"";
  out += core::summary_day_text(day);
  out += '"';
  for (std::int64_t v : numbers) {
    char digits[24];
    digits[0] = ',';
    const auto end = std::to_chars(digits + 1, digits + sizeof digits, v).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
  }
  out += ']';
}

// The rows of the days line (the text after its key, without the comma).
bool read_day_rows(std::string_view text, std::vector<core::DayFigures>& out) {
  core::CompactJsonReader in(text);
  std::string day;
  const bool read = in.take_array([&] {
    core::DayFigures d;
    if (!in.take('[') || !in.take_string(day)) return false;
    const auto parsed = core::parse_summary_day(day);
    if (!parsed) return false;
    d.day = *parsed;
    for (std::int64_t* field : {&d.requests, &d.page_views, &d.visitors, &d.bytes, &d.status[0],
                                &d.status[1], &d.status[2], &d.status[3], &d.not_found, &d.bots}) {
      if (!in.take(',') || !in.take_int(*field)) return false;
    }
    if (!in.take(']')) return false;
    out.push_back(d);
    return true;
  });
  if (!read || !in.at_end()) {
    out.clear();
    return false;
  }
  return true;
}

// The glance of these days up to `newest` (days after it are left out).
std::optional<TrafficGlance> glance_up_to(const std::vector<core::DayFigures>& days, Day newest) {
  if (days.empty()) return std::nullopt;
  TrafficGlance g;
  g.newest = newest;
  const Day week_start = g.newest - chr::days{6};
  const Day before_start = g.newest - chr::days{13};
  // The shown weeks: Monday to Sunday, the last one holding the newest day.
  const Day last_monday = g.newest - chr::days{(chr::weekday{g.newest}.iso_encoding() - 1)};
  const Day first_shown = last_monday - chr::days{7 * (STATISTICS_WEEKS - 1)};
  for (const auto& d : days) {
    if (d.day > g.newest) break;
    if (d.day >= week_start) {
      g.visitors_7 += d.visitors;
      g.page_views_7 += d.page_views;
    } else if (d.day >= before_start) {
      g.visitors_before += d.visitors;
      g.page_views_before += d.page_views;
      g.has_before = true;
    }
    if (d.day >= first_shown) g.days.push_back({d.day, {d.visitors, d.page_views}});
  }
  return g;
}

// The spans of stored logs (log_spans).
LogSpans indexed_spans(const std::vector<IndexedLog>& logs) {
  LogSpans spans;
  for (const auto& log : logs) {
    if (log.brief.period) {
      spans.push_back({log.brief.period->from, log.brief.period->to});
    } else if (log.first_day && log.last_day) {
      spans.push_back({*log.first_day, *log.last_day});
    }
  }
  return spans;
}

// The file's text from its logs (sorted) and the merged days.
std::string file_text(const std::vector<IndexedLog>& logs,
                      const std::vector<core::DayFigures>& days) {
  std::string out;
  out += HEADER;
  out += '\n';
  std::size_t size = 64 * (days.size() + 200);
  for (const auto& log : logs) size += log.line.size() + 2;
  out.reserve(size);
  out += GLANCE_KEY;
  if (auto g = glance_of(days, indexed_spans(logs))) {
    out += R"({"newest":")";
    out += core::summary_day_text(g->newest);
    out += R"(","days":[)";
    for (std::size_t i = 0; i < g->days.size(); ++i) {
      if (i > 0) out += ',';
      append_day_row(out, g->days[i].first, {g->days[i].second.first, g->days[i].second.second});
    }
    out += "]}";
  } else {
    out += "{}";
  }
  out += ",\n";
  out += DAYS_KEY;
  out += '[';
  for (std::size_t i = 0; i < days.size(); ++i) {
    if (i > 0) out += ',';
    const core::DayFigures& d = days[i];
    append_day_row(out, d.day,
                   {d.requests, d.page_views, d.visitors, d.bytes, d.status[0], d.status[1],
                    d.status[2], d.status[3], d.not_found, d.bots});
  }
  out += "],\n";
  out += LOGS_LINE;
  out += '\n';
  for (std::size_t i = 0; i < logs.size(); ++i) {
    out += logs[i].line;
    out += i + 1 < logs.size() ? ",\n" : "\n";
  }
  out += FOOTER;
  out += '\n';
  return out;
}

// Splits the file into lines (LF, CR LF tolerated).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::string_view strip_member(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return {};
  line.remove_prefix(key.size());
  if (!line.empty() && line.back() == ',') line.remove_suffix(1);
  return line;
}

// The value of the glance line: {"newest":"...","days":[["2026-06-15",
// visitors,page_views],...]}, or {} for a package without figures (`out`
// then stays empty). False when the text has neither shape.
bool read_glance(std::string_view text, std::optional<TrafficGlance>& out) {
  out.reset();
  core::CompactJsonReader in(text);
  if (!in.take('{')) return false;
  if (in.take_if('}')) return in.at_end();
  std::string day;
  std::optional<Day> newest;
  std::vector<core::DayFigures> days;
  const bool read = in.take_key("newest") && in.take_string(day) &&
                    (newest = core::parse_summary_day(day)).has_value() && in.take(',') &&
                    in.take_key("days") && in.take_array([&] {
                      core::DayFigures d;
                      if (!in.take('[') || !in.take_string(day)) return false;
                      const auto parsed = core::parse_summary_day(day);
                      if (!parsed || !in.take(',') || !in.take_int(d.visitors) || !in.take(',') ||
                          !in.take_int(d.page_views) || !in.take(']')) {
                        return false;
                      }
                      d.day = *parsed;
                      days.push_back(d);
                      return true;
                    }) &&
                    in.take('}') && in.at_end();
  if (!read) return false;
  out = glance_up_to(days, *newest);
  return true;
}

// A statistics file read into its parts: the lines of the logs are read as
// far as to know which file each one is and what it covers, their lists
// only when needed (load_summary). Stays where it is made: the logs point
// into its text.
struct ParsedFile {
  ParsedFile() = default;
  ParsedFile(const ParsedFile&) = delete;
  ParsedFile& operator=(const ParsedFile&) = delete;

  std::unique_ptr<char[]> bytes;
  std::string_view text;  // the file's bytes, in `bytes`
  std::vector<IndexedLog> logs;
  std::vector<core::DayFigures> days;
  bool whole = false;       // header, glance, days, every log line and the end read
  bool days_valid = false;  // the merged days line could be read
};

// Takes `parsed.text` apart.
void parse_statistics_text(ParsedFile& parsed) {
  const auto lines = lines_of(parsed.text);
  bool whole = lines.size() >= 5 && lines[0] == HEADER && lines[3] == LOGS_LINE;
  if (lines.size() >= 3) {
    parsed.days_valid = read_day_rows(strip_member(lines[2], DAYS_KEY), parsed.days);
  }
  std::optional<TrafficGlance> glance;
  whole = whole && parsed.days_valid && read_glance(strip_member(lines[1], GLANCE_KEY), glance);
  bool footer = false;
  // A file cut off ends without its last line break. Its last line is kept
  // only when it is whole; else it is left out (its log summarised again),
  // however much of it is there: the members read first (index_line) say
  // nothing of the lists after them. Every line is written with its line
  // break, so only the last one can have been cut.
  const bool cut = !parsed.text.empty() && parsed.text.back() != '\n';
  for (std::size_t i = 4; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line == FOOTER) {
      footer = i + 1 == lines.size() && !cut;
      break;
    }
    const bool last = i + 1 < lines.size() && lines[i + 1] == FOOTER;
    if (!line.empty() && line.back() == ',') {
      line.remove_suffix(1);
      if (last) whole = false;
    } else if (!last) {
      whole = false;
    }
    if (cut && i + 1 == lines.size() && !whole_object(line)) {
      whole = false;
      break;
    }
    if (lines[0] != HEADER) break;  // an earlier version: every log again
    if (auto log = index_line(line)) {
      parsed.logs.push_back(std::move(*log));
    } else {
      whole = false;
    }
  }
  parsed.whole = whole && footer;
}

// Reads the statistics file at `path`, about `size` bytes long when it was
// looked at, into `parsed` and takes it apart. Read straight into memory
// of that size: read_file_shared grows its string as it reads, copying a
// large file several times over.
void read_statistics_text(const fs::path& path, std::uint64_t size, ParsedFile& parsed) {
  platform::SharedInputFile file(path);
  std::size_t capacity = static_cast<std::size_t>(size) + 1;
  parsed.bytes.reset(new char[capacity]);
  std::size_t got = 0;
  for (;;) {
    if (got == capacity) {
      std::unique_ptr<char[]> more(new char[capacity * 2]);
      std::memcpy(more.get(), parsed.bytes.get(), got);
      parsed.bytes = std::move(more);
      capacity *= 2;
    }
    const std::size_t n = file.read_some(parsed.bytes.get() + got, capacity - got);
    if (n == 0) break;
    got += n;
  }
  parsed.text = std::string_view(parsed.bytes.get(), got);
  parse_statistics_text(parsed);
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

struct FolderLog {
  std::string name;
  fs::path path;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
};

// The logs of a package folder: files whose names begin with "access_log",
// except temporary files of a download or a write that has not finished
// (core::is_temporary_name).
std::vector<FolderLog> folder_logs(const fs::path& folder) {
  std::vector<FolderLog> logs;
  for (const auto& entry : platform::list_folder_entries(folder)) {
    const std::string name = platform::path_to_utf8(entry.path.filename());
    if (lower_ascii(name.substr(0, 10)) != "access_log") continue;
    if (core::is_temporary_name(name)) continue;
    if (!entry.info.is_file()) continue;
    logs.push_back({name, entry.path, entry.info.size, entry.info.modified_ns});
  }
  std::sort(logs.begin(), logs.end(),
            [](const FolderLog& a, const FolderLog& b) { return a.name < b.name; });
  return logs;
}

std::optional<core::SummaryPeriod> period_of(const std::string& name) {
  auto period = log_period(name);
  if (!period) return std::nullopt;
  return core::SummaryPeriod{period->from, period->to};
}

// A log's figures for one day, as one part of that day's figures.
struct DayPart {
  std::size_t log;  // index into the logs
  const core::DayFigures* figures;
};

// The parts of every day within [from, to] that count (day_counts), by day,
// each day's parts in the order of the logs.
std::map<Day, std::vector<DayPart>> day_parts(const std::vector<const core::LogSummary*>& logs,
                                              Day tomorrow, Day from, Day to) {
  std::map<Day, std::vector<DayPart>> parts;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    for (const auto& d : logs[i]->days) {
      if (d.day < from || d.day > to || !day_counts(*logs[i], d.day, tomorrow)) continue;
      parts[d.day].push_back({i, &d});
    }
  }
  return parts;
}

// Which of one day's parts are counted for it (indices into `parts`):
//   - the logs whose period holds the day are copies of one another: the one
//     with the most requests (the first on a tie) is the day's owner;
//   - the lines a neighbouring log holds of the day (a log rotated at another
//     time than midnight) are added: of those ending the day before, and of
//     those beginning the day after, again the fullest copy each; not when
//     the neighbour's period overlaps the owner's (the owner holds those
//     lines already);
//   - a log without a period in its name wins the day instead when it has
//     more requests than the parts above together.
std::vector<std::size_t> counted_parts(const std::vector<const core::LogSummary*>& logs, Day day,
                                       const std::vector<DayPart>& parts) {
  auto period = [&](std::size_t part) { return logs[parts[part].log]->period; };
  auto fullest = [&](auto&& matches) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!matches(period(i))) continue;
      if (!best || parts[i].figures->requests > parts[*best].figures->requests) best = i;
    }
    return best;
  };
  using MaybePeriod = std::optional<core::SummaryPeriod>;
  const auto owner =
      fullest([day](const MaybePeriod& p) { return p && p->from <= day && day <= p->to; });
  std::vector<std::size_t> counted;
  if (owner) counted.push_back(*owner);
  const auto ends_before = fullest([day](const MaybePeriod& p) { return p && p->to < day; });
  const auto begins_after = fullest([day](const MaybePeriod& p) { return p && p->from > day; });
  for (const auto& neighbour : {ends_before, begins_after}) {
    if (!neighbour) continue;
    if (owner) {
      const core::SummaryPeriod a = *period(*owner), b = *period(*neighbour);
      if (b.from <= a.to && a.from <= b.to) continue;
    }
    counted.push_back(*neighbour);
  }
  std::int64_t requests = 0;
  for (std::size_t i : counted) requests += parts[i].figures->requests;
  const auto plain = fullest([](const MaybePeriod& p) { return !p.has_value(); });
  if (plain && (counted.empty() || parts[*plain].figures->requests > requests)) return {*plain};
  return counted;
}

// The day's figures from its counted parts: added up, visitors the most of
// any part (they cannot be added up: no addresses are kept).
core::DayFigures sum_of(Day day, const std::vector<DayPart>& parts,
                        const std::vector<std::size_t>& counted) {
  core::DayFigures sum{.day = day};
  for (std::size_t i : counted) {
    const core::DayFigures& d = *parts[i].figures;
    sum.requests += d.requests;
    sum.page_views += d.page_views;
    sum.visitors = std::max(sum.visitors, d.visitors);
    sum.bytes += d.bytes;
    for (std::size_t k = 0; k < sum.status.size(); ++k) sum.status[k] += d.status[k];
    sum.not_found += d.not_found;
    sum.bots += d.bots;
  }
  return sum;
}

std::vector<core::DayFigures> merge_days_within(const std::vector<const core::LogSummary*>& logs,
                                                Day tomorrow, Day from, Day to) {
  std::vector<core::DayFigures> merged;
  for (const auto& [day, parts] : day_parts(logs, tomorrow, from, to)) {
    const std::vector<std::size_t> counted = counted_parts(logs, day, parts);
    if (!counted.empty()) merged.push_back(sum_of(day, parts, counted));
  }
  return merged;
}

// The local date of tomorrow (core::now()).
Day local_tomorrow() {
  const core::LocalTime t = core::to_local(core::now());
  return Day{chr::year{t.year} / chr::month{static_cast<unsigned>(t.month)} /
             chr::day{static_cast<unsigned>(t.day)}} +
         chr::days{1};
}

}  // namespace

bool day_counts(const core::LogSummary& log, Day day, Day tomorrow) {
  if (log.period) {
    return day >= log.period->from - chr::days{1} && day <= log.period->to + chr::days{1};
  }
  return day <= tomorrow;
}

std::int64_t left_out_lines(const core::LogSummary& log, Day tomorrow) {
  std::int64_t lines = 0;
  if (log.period) {
    // Outside the period: the lines of the days held and those of the days
    // beyond MAX_DAYS_PER_LOG; the margin days held count.
    lines = log.outside_period;
    for (const auto& d : log.days) {
      if (day_counts(log, d.day, tomorrow) &&
          (d.day < log.period->from || d.day > log.period->to)) {
        lines -= d.requests;
      }
    }
    return lines;
  }
  // Without a period only the days beyond MAX_DAYS_PER_LOG are outside.
  lines = log.outside_period;
  for (const auto& d : log.days) {
    if (!day_counts(log, d.day, tomorrow)) lines += d.requests;
  }
  return lines;
}

std::vector<core::DayFigures> merge_days(const std::vector<const core::LogSummary*>& logs,
                                         Day tomorrow) {
  return merge_days_within(logs, tomorrow, Day::min(), Day::max());
}

std::vector<double> log_weights(const std::vector<const core::LogSummary*>& logs, Day from,
                                Day to) {
  // Days after `to` are not asked for: a log without a period counts up to it.
  std::vector<std::int64_t> counted(logs.size(), 0);
  for (const auto& [day, parts] : day_parts(logs, to, from, to)) {
    for (std::size_t i : counted_parts(logs, day, parts)) {
      counted[parts[i].log] += parts[i].figures->requests;
    }
  }
  std::vector<double> weights(logs.size(), 0.0);
  for (std::size_t i = 0; i < logs.size(); ++i) {
    std::int64_t total = 0;
    for (const auto& d : logs[i]->days) total += d.requests;
    weights[i] = total > 0 ? static_cast<double>(counted[i]) / static_cast<double>(total) : 0.0;
  }
  return weights;
}

LogSpans log_spans(const std::vector<StoredLogSummary>& logs) {
  LogSpans spans;
  for (const auto& log : logs) {
    if (log.summary.period) {
      spans.push_back({log.summary.period->from, log.summary.period->to});
    } else if (!log.summary.days.empty()) {
      spans.push_back({log.summary.days.front().day, log.summary.days.back().day});
    }
  }
  return spans;
}

std::optional<std::pair<Day, Day>> figures_span(const std::vector<core::DayFigures>& days,
                                                const LogSpans& spans) {
  if (days.empty()) return std::nullopt;
  auto within = [&spans](Day day) {
    return std::any_of(spans.begin(), spans.end(),
                       [day](const auto& s) { return s.first <= day && day <= s.second; });
  };
  const auto first = std::find_if(days.begin(), days.end(),
                                  [&](const core::DayFigures& d) { return within(d.day); });
  if (first == days.end()) return std::pair<Day, Day>{days.front().day, days.back().day};
  const auto newest = std::find_if(days.rbegin(), days.rend(),
                                   [&](const core::DayFigures& d) { return within(d.day); });
  return std::pair<Day, Day>{first->day, newest->day};
}

std::optional<TrafficGlance> glance_of(const std::vector<core::DayFigures>& days,
                                       const LogSpans& spans) {
  const auto span = figures_span(days, spans);
  if (!span) return std::nullopt;
  return glance_up_to(days, span->second);
}

std::string statistics_file_text(std::vector<StoredLogSummary> stored) {
  std::vector<IndexedLog> logs;
  std::vector<const core::LogSummary*> summaries;
  for (const auto& s : stored) logs.push_back(indexed(s));
  std::sort(logs.begin(), logs.end(), log_order);
  for (const auto& log : logs) summaries.push_back(&*log.summary);
  return file_text(logs, merge_days(summaries, local_tomorrow()));
}

StatisticsFileContent read_statistics_file(const fs::path& path) {
  StatisticsFileContent content;
  if (!platform::file_info(path).is_file()) return content;
  ParsedFile parsed;
  read_statistics_text(path, platform::file_info(path).size, parsed);
  content.whole = parsed.whole;
  for (auto& log : parsed.logs) {
    if (!load_summary(log)) {
      content.whole = false;
      continue;
    }
    content.logs.push_back({log.file, log.size, log.modified_ns, std::move(*log.summary)});
  }
  return content;
}

std::optional<TrafficGlance> read_traffic_glance(const fs::path& statistics_file) {
  try {
    platform::SharedInputFile file(statistics_file);
    std::string head;
    char buffer[16384];
    // The header and the glance line; the rest of the file is not read.
    std::size_t newlines = 0;
    for (;;) {
      const std::size_t got = file.read_some(buffer, sizeof buffer);
      if (got == 0) break;
      head.append(buffer, got);
      newlines = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
      if (newlines >= 2) break;
    }
    const auto lines = lines_of(head);
    // A file of the previous version still shows its glance until the
    // statistics step has made it anew.
    if (lines.size() < 2) return std::nullopt;
    const bool earlier = std::find(std::begin(EARLIER_HEADERS), std::end(EARLIER_HEADERS),
                                   lines[0]) != std::end(EARLIER_HEADERS);
    if (lines[0] != HEADER && !earlier) return std::nullopt;
    std::optional<TrafficGlance> glance;
    read_glance(strip_member(lines[1], GLANCE_KEY), glance);
    return glance;
  } catch (const Error&) {
    return std::nullopt;
  }
}

TrafficGlances read_traffic_glances(const fs::path& root) {
  TrafficGlances glances;
  std::vector<fs::path> entries;
  try {
    entries = platform::list_folder(root);
  } catch (const Error&) {
    return glances;
  }
  for (const auto& folder : entries) {
    const fs::path file = folder / STATISTICS_FILE_NAME;
    if (!platform::file_info(file).is_file()) continue;
    if (auto g = read_traffic_glance(file)) {
      glances[platform::path_to_utf8(folder.filename())] = std::move(*g);
    }
  }
  return glances;
}

namespace {

// The shown days of a package: the STATISTICS_WEEKS weeks up to its newest
// day (figures_span).
std::optional<std::pair<Day, Day>> shown_range(const std::vector<core::DayFigures>& days,
                                               const LogSpans& spans) {
  const auto span = figures_span(days, spans);
  if (!span) return std::nullopt;
  const Day last = span->second;
  const Day monday = last - chr::days{chr::weekday{last}.iso_encoding() - 1};
  return std::pair<Day, Day>{monday - chr::days{7 * (STATISTICS_WEEKS - 1)}, last};
}

bool overlaps(const IndexedLog& log, const std::pair<Day, Day>& range) {
  return log.first_day && log.last_day && *log.last_day >= range.first &&
         *log.first_day <= range.second;
}

// Whether a stored log may have days that do not count (day_counts), told
// from its first and last day without reading its lists.
bool may_leave_out(const IndexedLog& log, Day tomorrow) {
  if (!log.brief.period && log.brief.outside_period > 0) return true;
  if (!log.first_day || !log.last_day) return false;
  return !day_counts(log.brief, *log.first_day, tomorrow) ||
         !day_counts(log.brief, *log.last_day, tomorrow);
}

// What the step did for one package.
struct PackageOutcome {
  int new_summaries = 0;
  bool page = false;
  std::optional<TrafficGlance> glance;
  std::string problem;  // German, "" when none
};

// True when the page or CSV at `path` is there as it was written: it ends
// with `ending` and holds no NUL byte (see write_rebuildable).
bool written_whole(const fs::path& path, std::string_view ending) {
  try {
    platform::SharedInputFile file(path);
    std::string tail;
    char buffer[16384];
    for (;;) {
      const std::size_t got = file.read_some(buffer, sizeof buffer);
      if (got == 0) break;
      if (std::memchr(buffer, '\0', got)) return false;
      tail.append(buffer, got);
      if (tail.size() > ending.size()) tail.erase(0, tail.size() - ending.size());
    }
    return tail == ending;
  } catch (const Error&) {
    return false;
  }
}

// The statistics file, the package page and its CSV are written without
// waiting for the disk: each can be made again from the logs at any time,
// and some 1,500 flushes for an account of 500 packages would cost more
// than all the rest of the step. The replace stays one rename of a
// temporary file of its own. What a crash or a power cut can leave instead
// (a file that is empty or holds zeros where its bytes had not reached the
// disk) is caught on the next run: a statistics file's damaged lines are
// dropped and their logs summarised again (index_line, parse_statistics_text),
// a page or CSV that does not end as written or holds a NUL byte is written
// again (written_whole).
void write_rebuildable(const fs::path& path, std::string_view bytes) {
  core::write_file_atomically(path, bytes, core::unique_temporary_path(path),
                              core::Durability::Unsynced);
}

// One package of the step, in the folder `folder_name` below `root`.
PackageOutcome package_step(const fs::path& root, const std::string& label,
                            const std::string& folder_name, const std::string& created_at,
                            Day tomorrow) {
  PackageOutcome outcome;
  const fs::path folder = root / platform::path_from_utf8(folder_name);
  if (!platform::file_info(folder).is_folder()) return outcome;
  const std::vector<FolderLog> files = folder_logs(folder);
  const fs::path statistics = folder / STATISTICS_FILE_NAME;
  const platform::FileInfo statistics_info = platform::file_info(statistics);
  if (files.empty() && !statistics_info.is_file()) return outcome;

  ParsedFile parsed;
  if (statistics_info.is_file()) {
    read_statistics_text(statistics, statistics_info.size, parsed);
  }
  // The stored log of each file in the folder, when there is one (the
  // first line of a name counts).
  std::vector<IndexedLog*> known;
  for (auto& log : parsed.logs) known.push_back(&log);
  std::stable_sort(known.begin(), known.end(),
                   [](const IndexedLog* a, const IndexedLog* b) { return a->file < b->file; });
  known.erase(
      std::unique(known.begin(), known.end(),
                  [](const IndexedLog* a, const IndexedLog* b) { return a->file == b->file; }),
      known.end());
  std::vector<IndexedLog*> stored_of(files.size(), nullptr);
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto it = std::lower_bound(
        known.begin(), known.end(), files[i].name,
        [](const IndexedLog* log, const std::string& name) { return log->file < name; });
    if (it != known.end() && (*it)->file == files[i].name) stored_of[i] = *it;
  }

  std::vector<std::string> problems;
  auto summarise = [&](const FolderLog& file) -> std::optional<IndexedLog> {
    try {
      StoredLogSummary stored;
      stored.file = file.name;
      stored.size = file.size;
      stored.modified_ns = file.modified_ns;
      stored.summary = core::summarise_access_log(file.path, period_of(file.name));
      ++outcome.new_summaries;
      return indexed(stored);
    } catch (const std::exception& e) {
      problems.push_back(file.name + ": " + error_text(e));
      return std::nullopt;
    }
  };

  // Lines of logs still there unchanged are kept as they are.
  std::vector<IndexedLog> logs;
  bool rewrite = !parsed.whole;
  bool only_added = parsed.whole && parsed.days_valid;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FolderLog& file = files[i];
    IndexedLog* stored = stored_of[i];
    if (stored && stored->size == file.size && stored->modified_ns == file.modified_ns) {
      logs.push_back(std::move(*stored));
      ++kept;
      continue;
    }
    if (stored) only_added = false;  // changed
    rewrite = true;
    if (auto log = summarise(file)) logs.push_back(std::move(*log));
  }
  if (kept != known.size()) {  // logs that went
    rewrite = true;
    only_added = false;
  }
  std::sort(logs.begin(), logs.end(), log_order);

  // The full summary of a stored log; a line that cannot be read in full is
  // damaged and its log summarised again (false when that fails too: the
  // log is then left out until a later run can read it).
  auto load = [&](IndexedLog& log) {
    if (load_summary(log)) return true;
    rewrite = true;
    auto file = std::find_if(files.begin(), files.end(),
                             [&log](const FolderLog& f) { return f.name == log.file; });
    std::optional<IndexedLog> fresh;
    if (file != files.end()) fresh = summarise(*file);
    if (!fresh) return false;
    log = std::move(*fresh);
    return true;
  };
  auto all_days = [&]() {
    std::vector<IndexedLog> loaded;
    for (auto& log : logs) {
      if (load(log)) loaded.push_back(std::move(log));
    }
    logs = std::move(loaded);
    std::sort(logs.begin(), logs.end(), log_order);
    std::vector<const core::LogSummary*> summaries;
    for (auto& log : logs) summaries.push_back(&*log.summary);
    return merge_days(summaries, tomorrow);
  };
  // The stored days with those of the logs added by this run made anew,
  // from every log that has figures within the added logs' days; nothing
  // when one of these logs' lines is damaged.
  auto with_added = [&](std::vector<core::DayFigures> stored) {
    std::vector<std::pair<Day, Day>> spans;
    for (const auto& log : logs) {
      if (log.made && log.first_day && log.last_day)
        spans.push_back({*log.first_day, *log.last_day});
    }
    auto in_spans = [&spans](Day from, Day to) {
      return std::any_of(spans.begin(), spans.end(),
                         [&](const auto& s) { return from <= s.second && s.first <= to; });
    };
    std::vector<const core::LogSummary*> touching;
    for (auto& log : logs) {
      if (!log.first_day || !log.last_day || !in_spans(*log.first_day, *log.last_day)) continue;
      if (!load_summary(log)) return std::optional<std::vector<core::DayFigures>>();
      touching.push_back(&*log.summary);
    }
    std::erase_if(stored, [&](const core::DayFigures& d) { return in_spans(d.day, d.day); });
    for (const auto& d : merge_days(touching, tomorrow)) {
      if (!in_spans(d.day, d.day)) continue;
      auto at = std::lower_bound(stored.begin(), stored.end(), d.day,
                                 [](const core::DayFigures& a, Day day) { return a.day < day; });
      stored.insert(at, d);
    }
    return std::optional<std::vector<core::DayFigures>>(std::move(stored));
  };
  std::vector<core::DayFigures> days;
  if (!rewrite) {
    days = std::move(parsed.days);
  } else if (auto added = only_added ? with_added(std::move(parsed.days)) : std::nullopt) {
    days = std::move(*added);
  } else {
    days = all_days();
  }

  const fs::path page = folder / PACKAGE_PAGE_FILE_NAME;
  const fs::path csv = folder / PACKAGE_CSV_FILE_NAME;
  const platform::FileInfo page_info = platform::file_info(page);
  const bool page_due = rewrite || !page_info.is_file() || !platform::file_info(csv).is_file() ||
                        page_info.modified_ns < statistics_info.modified_ns ||
                        !written_whole(page, PAGE_ENDING) || !written_whole(csv, "\r\n");
  auto range = shown_range(days, indexed_spans(logs));
  std::int64_t left_out = 0;
  if (page_due) {
    // The page needs the full summaries of the logs in the shown weeks and
    // of those that have days which do not count: a stored line that
    // cannot be read there is summarised anew and the days made again.
    bool damaged = false;
    for (auto& log : logs) {
      const bool needed = (range && overlaps(log, *range)) || may_leave_out(log, tomorrow);
      if (needed && !load_summary(log)) damaged = true;
    }
    if (damaged) {
      days = all_days();
      range = shown_range(days, indexed_spans(logs));
    }
    for (auto& log : logs) {
      if (log.summary && may_leave_out(log, tomorrow)) {
        left_out += left_out_lines(*log.summary, tomorrow);
      }
    }
  }
  if (rewrite) write_rebuildable(statistics, file_text(logs, days));
  if (page_due) {
    // Logs outside the shown weeks give the list of files their scalar
    // members and their first and last day (no figures).
    std::vector<StoredLogSummary> shown;
    for (auto& log : logs) {
      StoredLogSummary s{log.file, log.size, log.modified_ns, log.brief};
      if (range && overlaps(log, *range) && load_summary(log)) {
        s.summary = std::move(*log.summary);  // the logs are not used after the page
      } else if (log.first_day && log.last_day) {
        s.summary.days = {core::DayFigures{.day = *log.first_day},
                          core::DayFigures{.day = *log.last_day}};
      }
      shown.push_back(std::move(s));
    }
    write_rebuildable(page, render_package_page(label, shown, days,
                                                "../" + std::string(ARCHIVE_OVERVIEW_FILE_NAME),
                                                created_at, left_out));
    write_rebuildable(csv, package_csv(days));
    outcome.page = true;
  }
  outcome.glance = glance_of(days, indexed_spans(logs));
  for (const auto& p : problems) outcome.problem += (outcome.problem.empty() ? "" : "; ") + p;
  return outcome;
}

}  // namespace

StatisticsStepResult run_statistics_step(const fs::path& root,
                                         const std::vector<std::string>& labels) {
  struct Package {
    std::string label;
    std::string folder;
    PackageOutcome outcome;
    std::string failure;  // German, when the package could not be done at all
  };
  std::vector<Package> packages;
  std::set<std::string> folders;
  for (const auto& label : labels) {
    std::string folder = safe_folder_name(label);
    if (folders.insert(folder).second) packages.push_back({label, std::move(folder), {}, {}});
  }
  const std::string created_at = core::readable_local(core::now());
  const Day tomorrow = local_tomorrow();

  // The packages are done by two threads, this one and a helper, each
  // taking the next package not yet taken: most of the time goes into
  // reading new logs (decompressing and parsing), which keeps a core busy
  // per log. A package is done by one thread only; the threads share
  // nothing else (no run log, no run state: the results are merged below,
  // in the packages' order), and the helper is joined before the step returns.
  std::atomic<std::size_t> next{0};
  auto work = [&]() noexcept {
    for (std::size_t i = next++; i < packages.size(); i = next++) {
      Package& package = packages[i];
      try {
        package.outcome = package_step(root, package.label, package.folder, created_at, tomorrow);
      } catch (const std::exception& e) {
        package.failure = error_text(e);
      } catch (...) {
        package.failure = "unbekannter Fehler";
      }
    }
  };
  std::thread helper;
  if (packages.size() > 1 && std::thread::hardware_concurrency() != 1) {
    try {
      helper = std::thread([&work] {
        platform::set_current_thread_name("olvara-statistik");
        work();
      });
    } catch (const std::system_error&) {
      // No second thread to be had: this one does all packages.
    }
  }
  work();
  if (helper.joinable()) helper.join();

  StatisticsStepResult result;
  for (auto& package : packages) {
    if (!package.failure.empty()) {
      result.log_lines.push_back("Statistik " + package.label +
                                 " nicht erstellt: " + package.failure);
      continue;
    }
    PackageOutcome& outcome = package.outcome;
    result.new_summaries += outcome.new_summaries;
    if (outcome.page) ++result.pages;
    if (outcome.glance) result.glances[package.folder] = std::move(*outcome.glance);
    if (!outcome.problem.empty()) {
      result.log_lines.push_back("Statistik " + package.label + ": " + outcome.problem);
    }
  }
  return result;
}

bool update_traffic_statistics(const fs::path& root, const std::vector<HistoryRun>& history,
                               const OverviewRun& last_run) {
  StatisticsStepResult step;
  try {
    std::vector<std::string> labels;
    for (const auto& package : collect_archive_packages(root, history, last_run.run)) {
      labels.push_back(package.label);
    }
    step = run_statistics_step(root, labels);
  } catch (const std::exception& e) {
    log("Statistik konnte nicht erstellt werden: " + error_text(e));
    return false;
  }
  for (const auto& line : step.log_lines) log(line);
  // A run that brought nothing new says nothing about the statistics.
  if (step.new_summaries == 0 && step.pages == 0) return false;
  log("Statistik: " + std::to_string(step.new_summaries) + " neue Zusammenfassung(en), " +
      std::to_string(step.pages) + " Paketseite(n) geschrieben");
  return step.new_summaries > 0;
}

int print_log_statistics(const std::vector<fs::path>& files,
                         const std::function<void(const std::string&)>& out,
                         const std::function<void(const std::string&)>& err) {
  Json all = Json::array();
  int code = 0;
  for (const auto& path : files) {
    const std::string shown = platform::path_to_utf8(path);
    try {
      const core::LogSummary summary =
          core::summarise_access_log(path, period_of(platform::path_to_utf8(path.filename())));
      if (summary.format == "unknown" && summary.lines > 0) {
        err("Datei " + shown + " ist kein Zugriffsprotokoll: kein bekanntes Format in den ersten " +
            std::to_string(core::FORMAT_PROBE_LINES) + " Zeilen\n");
        code = 1;
        continue;
      }
      Json value;
      value["file"] = shown;
      const Json members = core::log_summary_json(summary);
      for (const auto& [key, member] : members.items()) value[key] = member;
      all.push_back(std::move(value));
    } catch (const OsError& e) {
      err(error_text(e) + "\n");  // names the file and the system's reason
      code = 1;
    } catch (const std::exception& e) {
      err("Datei " + shown + " kann nicht gelesen werden: " + error_text(e) + "\n");
      code = 1;
    }
  }
  out(all.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  return code;
}

}  // namespace olvara::batch
