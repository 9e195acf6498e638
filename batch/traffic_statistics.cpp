#include "batch/traffic_statistics.hpp"

#include <algorithm>
#include <set>

#include "batch/archive_overview_page.hpp"
#include "batch/run_log.hpp"
#include "batch/run_loop.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr std::string_view HEADER = R"({"format":"olvara-statistik","version":1,)";
constexpr std::string_view GLANCE_KEY = R"("glance":)";
constexpr std::string_view DAYS_KEY = R"("days":)";
constexpr std::string_view LOGS_LINE = R"("logs":[)";
constexpr std::string_view FOOTER = "]}";
// Where the scalar members of a log line end: the prefix before it, closed
// with "}", is a JSON object of its own (a quote inside a JSON text is
// always escaped, so the sequence cannot occur inside a string).
constexpr std::string_view SCALARS_END = R"(,"unreadable_lines":)";

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A log of the statistics file: the members that say which file it is and
// what it covers, its line as stored, and its full summary once parsed.
struct IndexedLog {
  std::string file;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::optional<Day> first_day, last_day;
  std::string line;  // as stored, without the separating comma
  std::optional<core::LogSummary> summary;
  core::LogSummary brief;  // the scalar members (no lists)
};

std::optional<Day> optional_day(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return core::parse_summary_day(value.get_ref<const std::string&>());
}

// The scalar members of a stored line; nothing when the line is no log line.
std::optional<IndexedLog> index_line(std::string_view line) {
  const std::size_t cut = line.find(SCALARS_END);
  if (cut == std::string_view::npos || line.empty() || line.front() != '{') return std::nullopt;
  Json head = Json::parse(std::string(line.substr(0, cut)) + "}", nullptr, false);
  if (head.is_discarded() || !head.is_object()) return std::nullopt;
  try {
    IndexedLog log;
    log.file = head.at("file").get<std::string>();
    log.size = head.at("size").get<std::uint64_t>();
    log.modified_ns = head.at("modified").get<std::int64_t>();
    log.first_day = optional_day(head.at("first_day"));
    log.last_day = optional_day(head.at("last_day"));
    log.brief.format = head.at("format").get<std::string>();
    log.brief.lines = head.at("lines").get<std::int64_t>();
    log.brief.unreadable = head.at("unreadable").get<std::int64_t>();
    log.brief.incomplete = head.at("incomplete").get<bool>();
    log.brief.incomplete_reason = head.at("incomplete_reason").get<std::string>();
    log.brief.outside_period = head.at("outside_period").get<std::int64_t>();
    const Json& period = head.at("period");
    if (period.is_object()) {
      auto from = optional_day(period.at("from")), to = optional_day(period.at("to"));
      if (from && to) log.brief.period = core::SummaryPeriod{*from, *to};
    }
    log.line = std::string(line);
    return log;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The full summary of an indexed log (parsed once); false when its line is damaged.
bool load_summary(IndexedLog& log) {
  if (log.summary) return true;
  Json value = Json::parse(log.line, nullptr, false);
  if (value.is_discarded()) return false;
  try {
    log.summary = core::log_summary_from_json(value);
    return true;
  } catch (const Error&) {
    return false;
  }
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
  log.line = log_line(stored);
  return log;
}

bool log_order(const IndexedLog& a, const IndexedLog& b) {
  // Logs without days first, then by their days, then by name.
  if (a.first_day.has_value() != b.first_day.has_value()) return !a.first_day.has_value();
  if (a.first_day != b.first_day) return a.first_day < b.first_day;
  if (a.last_day != b.last_day) return a.last_day < b.last_day;
  return a.file < b.file;
}

Json day_row(const core::DayFigures& d) {
  return Json::array({core::summary_day_text(d.day), d.requests, d.page_views, d.visitors, d.bytes,
                      d.status[0], d.status[1], d.status[2], d.status[3], d.not_found, d.bots});
}

std::optional<core::DayFigures> day_from_row(const Json& row) {
  if (!row.is_array() || row.size() != 11 || !row[0].is_string()) return std::nullopt;
  auto day = core::parse_summary_day(row[0].get_ref<const std::string&>());
  if (!day) return std::nullopt;
  core::DayFigures d;
  d.day = *day;
  std::int64_t* fields[] = {&d.requests,  &d.page_views, &d.visitors,  &d.bytes,     &d.status[0],
                            &d.status[1], &d.status[2],  &d.status[3], &d.not_found, &d.bots};
  for (std::size_t i = 0; i < 10; ++i) {
    if (!row[i + 1].is_number_integer()) return std::nullopt;
    *fields[i] = row[i + 1].get<std::int64_t>();
  }
  return d;
}

// The file's text from its logs (sorted) and the merged days.
std::string file_text(const std::vector<IndexedLog>& logs,
                      const std::vector<core::DayFigures>& days) {
  std::string out;
  out += HEADER;
  out += '\n';
  Json glance = Json::object();
  if (auto g = glance_of(days)) {
    glance["newest"] = day_text(g->newest);
    Json rows = Json::array();
    for (const auto& [day, figures] : g->days) {
      rows.push_back(Json::array({day_text(day), figures.first, figures.second}));
    }
    glance["days"] = std::move(rows);
  }
  out += GLANCE_KEY;
  out += dump(glance);
  out += ",\n";
  out += DAYS_KEY;
  Json rows = Json::array();
  for (const auto& d : days) rows.push_back(day_row(d));
  out += dump(rows);
  out += ",\n";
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

std::optional<TrafficGlance> glance_from(const Json& value) {
  if (!value.is_object() || !value.contains("newest") || !value.contains("days"))
    return std::nullopt;
  std::vector<core::DayFigures> days;
  for (const auto& row : value["days"]) {
    if (!row.is_array() || row.size() != 3 || !row[0].is_string() || !row[1].is_number_integer() ||
        !row[2].is_number_integer()) {
      return std::nullopt;
    }
    auto day = core::parse_summary_day(row[0].get_ref<const std::string&>());
    if (!day) return std::nullopt;
    core::DayFigures d;
    d.day = *day;
    d.visitors = row[1].get<std::int64_t>();
    d.page_views = row[2].get<std::int64_t>();
    days.push_back(d);
  }
  return glance_of(days);
}

// A statistics file read into its parts.
struct ParsedFile {
  std::vector<IndexedLog> logs;
  std::vector<core::DayFigures> days;
  bool whole = false;       // header, glance, days, every log line and the end read
  bool days_valid = false;  // the merged days line could be read
};

ParsedFile parse_statistics_text(std::string_view text) {
  ParsedFile parsed;
  const auto lines = lines_of(text);
  bool whole = lines.size() >= 5 && lines[0] == HEADER && lines[3] == LOGS_LINE;
  if (lines.size() >= 3) {
    Json rows = Json::parse(strip_member(lines[2], DAYS_KEY), nullptr, false);
    if (!rows.is_discarded() && rows.is_array()) {
      parsed.days_valid = true;
      for (const auto& row : rows) {
        auto d = day_from_row(row);
        if (!d) {
          parsed.days_valid = false;
          parsed.days.clear();
          break;
        }
        parsed.days.push_back(*d);
      }
    }
  }
  whole = whole && parsed.days_valid;
  bool footer = false;
  for (std::size_t i = 4; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line == FOOTER) {
      footer = i + 1 == lines.size();
      break;
    }
    const bool last = i + 1 < lines.size() && lines[i + 1] == FOOTER;
    if (!line.empty() && line.back() == ',') {
      line.remove_suffix(1);
      if (last) whole = false;
    } else if (!last) {
      whole = false;
    }
    if (auto log = index_line(line)) {
      parsed.logs.push_back(std::move(*log));
    } else {
      whole = false;
    }
  }
  parsed.whole = whole && footer;
  return parsed;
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

// The logs of a package folder: files whose names begin with "access_log"
// (not ending in ".tmp").
std::vector<FolderLog> folder_logs(const fs::path& folder) {
  std::vector<FolderLog> logs;
  for (const auto& path : platform::list_folder(folder)) {
    const std::string name = platform::path_to_utf8(path.filename());
    if (lower_ascii(name.substr(0, 10)) != "access_log") continue;
    // A download's temporary file is no log yet.
    if (name.size() > 4 && lower_ascii(name.substr(name.size() - 4)) == ".tmp") continue;
    const platform::FileInfo info = platform::file_info(path);
    if (!info.is_file()) continue;
    logs.push_back({name, path, info.size, info.modified_ns});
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

// Merges `add` into the merged days `into` (both in day order).
void merge_into(std::vector<core::DayFigures>& into, const std::vector<core::DayFigures>& add) {
  for (const auto& d : add) {
    auto it = std::lower_bound(into.begin(), into.end(), d.day,
                               [](const core::DayFigures& a, Day day) { return a.day < day; });
    if (it != into.end() && it->day == d.day) {
      if (d.requests > it->requests) *it = d;
    } else {
      into.insert(it, d);
    }
  }
}

}  // namespace

std::vector<core::DayFigures> merge_days(const std::vector<const core::LogSummary*>& logs) {
  std::vector<core::DayFigures> merged;
  for (const auto* log : logs) merge_into(merged, log->days);
  return merged;
}

std::vector<double> log_weights(const std::vector<const core::LogSummary*>& logs, Day from,
                                Day to) {
  // Per day within the range: the index of the log that counts for it.
  std::map<Day, std::pair<std::size_t, std::int64_t>> winner;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    for (const auto& d : logs[i]->days) {
      if (d.day < from || d.day > to) continue;
      auto [it, inserted] = winner.try_emplace(d.day, i, d.requests);
      if (!inserted && d.requests > it->second.second) it->second = {i, d.requests};
    }
  }
  std::vector<double> weights(logs.size(), 0.0);
  std::vector<std::int64_t> counted(logs.size(), 0);
  for (const auto& [day, w] : winner) counted[w.first] += w.second;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    std::int64_t total = 0;
    for (const auto& d : logs[i]->days) total += d.requests;
    weights[i] = total > 0 ? static_cast<double>(counted[i]) / static_cast<double>(total) : 0.0;
  }
  return weights;
}

std::optional<TrafficGlance> glance_of(const std::vector<core::DayFigures>& days) {
  if (days.empty()) return std::nullopt;
  TrafficGlance g;
  g.newest = days.back().day;
  const Day week_start = g.newest - chr::days{6};
  const Day before_start = g.newest - chr::days{13};
  // The shown weeks: Monday to Sunday, the last one holding the newest day.
  const Day last_monday = g.newest - chr::days{(chr::weekday{g.newest}.iso_encoding() - 1)};
  const Day first_shown = last_monday - chr::days{7 * (STATISTICS_WEEKS - 1)};
  for (const auto& d : days) {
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

std::string statistics_file_text(std::vector<StoredLogSummary> stored) {
  std::vector<IndexedLog> logs;
  std::vector<const core::LogSummary*> summaries;
  for (const auto& s : stored) logs.push_back(indexed(s));
  std::sort(logs.begin(), logs.end(), log_order);
  for (const auto& log : logs) summaries.push_back(&*log.summary);
  return file_text(logs, merge_days(summaries));
}

StatisticsFileContent read_statistics_file(const fs::path& path) {
  StatisticsFileContent content;
  if (!platform::file_info(path).is_file()) return content;
  ParsedFile parsed = parse_statistics_text(platform::read_file_shared(path));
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
    if (lines.size() < 2 || lines[0] != HEADER) return std::nullopt;
    Json value = Json::parse(strip_member(lines[1], GLANCE_KEY), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return glance_from(value);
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

// The shown days of a package: the STATISTICS_WEEKS weeks up to its newest day.
std::optional<std::pair<Day, Day>> shown_range(const std::vector<core::DayFigures>& days) {
  if (days.empty()) return std::nullopt;
  const Day last = days.back().day;
  const Day monday = last - chr::days{chr::weekday{last}.iso_encoding() - 1};
  return std::pair<Day, Day>{monday - chr::days{7 * (STATISTICS_WEEKS - 1)}, last};
}

bool overlaps(const IndexedLog& log, const std::pair<Day, Day>& range) {
  return log.first_day && log.last_day && *log.last_day >= range.first &&
         *log.first_day <= range.second;
}

// One package of the step. Returns its problem ("" when none).
std::string package_step(const fs::path& root, const std::string& label,
                         StatisticsStepResult& result) {
  const std::string folder_name = safe_folder_name(label);
  const fs::path folder = root / platform::path_from_utf8(folder_name);
  if (!platform::file_info(folder).is_folder()) return {};
  const std::vector<FolderLog> files = folder_logs(folder);
  const fs::path statistics = folder / STATISTICS_FILE_NAME;
  const platform::FileInfo statistics_info = platform::file_info(statistics);
  if (files.empty() && !statistics_info.is_file()) return {};

  ParsedFile parsed;
  if (statistics_info.is_file()) {
    parsed = parse_statistics_text(platform::read_file_shared(statistics));
  }
  std::map<std::string, IndexedLog> known;
  for (auto& log : parsed.logs) known.emplace(log.file, std::move(log));

  std::vector<std::string> problems;
  auto summarise = [&](const FolderLog& file) -> std::optional<IndexedLog> {
    try {
      StoredLogSummary stored;
      stored.file = file.name;
      stored.size = file.size;
      stored.modified_ns = file.modified_ns;
      stored.summary = core::summarise_access_log(file.path, period_of(file.name));
      ++result.new_summaries;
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
  for (const auto& file : files) {
    auto it = known.find(file.name);
    if (it != known.end() && it->second.size == file.size &&
        it->second.modified_ns == file.modified_ns) {
      logs.push_back(std::move(it->second));
      ++kept;
      continue;
    }
    if (it != known.end()) only_added = false;  // changed
    rewrite = true;
    if (auto log = summarise(file)) logs.push_back(std::move(*log));
  }
  if (kept != known.size()) {  // logs that went
    rewrite = true;
    only_added = false;
  }
  std::sort(logs.begin(), logs.end(), log_order);

  auto all_days = [&logs]() {
    std::vector<const core::LogSummary*> summaries;
    for (auto& log : logs) {
      if (load_summary(log)) summaries.push_back(&*log.summary);
    }
    return merge_days(summaries);
  };
  std::vector<core::DayFigures> days;
  if (!rewrite) {
    days = std::move(parsed.days);
  } else if (only_added) {
    days = std::move(parsed.days);
    for (const auto& log : logs) {
      if (log.summary) merge_into(days, log.summary->days);
    }
  } else {
    days = all_days();
  }

  const fs::path page = folder / PACKAGE_PAGE_FILE_NAME;
  const fs::path csv = folder / PACKAGE_CSV_FILE_NAME;
  const platform::FileInfo page_info = platform::file_info(page);
  const bool page_due = rewrite || !page_info.is_file() || !platform::file_info(csv).is_file() ||
                        page_info.modified_ns < statistics_info.modified_ns;
  auto range = shown_range(days);
  if (page_due && range) {
    // The page needs the full summaries of the logs in the shown weeks: a
    // stored line that cannot be read there is summarised anew.
    bool damaged = false;
    for (auto& log : logs) {
      if (!overlaps(log, *range) || load_summary(log)) continue;
      auto file = std::find_if(files.begin(), files.end(),
                               [&log](const FolderLog& f) { return f.name == log.file; });
      if (file == files.end()) continue;
      if (auto fresh = summarise(*file)) {
        log = std::move(*fresh);
        damaged = true;
      }
    }
    if (damaged) {
      rewrite = true;
      days = all_days();
      range = shown_range(days);
    }
  }
  if (rewrite) {
    core::write_file_atomically(statistics, file_text(logs, days),
                                core::unique_temporary_path(statistics));
  }
  if (page_due) {
    // Logs outside the shown weeks give the list of files their scalar
    // members and their first and last day (no figures).
    std::vector<StoredLogSummary> shown;
    for (auto& log : logs) {
      StoredLogSummary s{log.file, log.size, log.modified_ns, log.brief};
      if (range && overlaps(log, *range) && load_summary(log)) {
        s.summary = *log.summary;
      } else if (log.first_day && log.last_day) {
        s.summary.days = {core::DayFigures{.day = *log.first_day},
                          core::DayFigures{.day = *log.last_day}};
      }
      shown.push_back(std::move(s));
    }
    core::write_file_atomically(
        page,
        render_package_page(label, shown, days, "../" + std::string(ARCHIVE_OVERVIEW_FILE_NAME),
                            core::readable_local(core::now())),
        core::unique_temporary_path(page));
    core::write_file_atomically(csv, package_csv(days), core::unique_temporary_path(csv));
    ++result.pages;
  }
  if (auto g = glance_of(days)) result.glances[folder_name] = std::move(*g);

  std::string text;
  for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
  return text;
}

}  // namespace

StatisticsStepResult run_statistics_step(const fs::path& root,
                                         const std::vector<std::string>& labels) {
  StatisticsStepResult result;
  std::set<std::string> done;
  for (const auto& label : labels) {
    if (!done.insert(safe_folder_name(label)).second) continue;
    try {
      const std::string problem = package_step(root, label, result);
      if (!problem.empty()) result.log_lines.push_back("Statistik " + label + ": " + problem);
    } catch (const std::exception& e) {
      result.log_lines.push_back("Statistik " + label + " nicht erstellt: " + error_text(e));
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
