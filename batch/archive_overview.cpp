/*
 * Works out from file names which days a package's logs cover, then sorts the result into calendar
 * weeks and gaps. compute_archive_coverage() parses each name with log_period(), merges the
 * periods into separate stretches, and reads both the week cells and the gaps off those stretches.
 * The arithmetic is on whole days with both ends included, hence the many "+ 1". The functions
 * keep no state between calls; within one package, the logs and failures must be sorted before the
 * cells are filled, because cells hold indices into them.
 */
#include "batch/archive_overview.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

namespace olvara::batch {
namespace chr = std::chrono;

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and does not check for overflow; the callers pass at most four digits that
// all_digits() has seen.
int number(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

std::optional<Day> make_day(int year, int month, int day) {
  chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                           chr::day{static_cast<unsigned>(day)}};
  // Without this test 2024-02-30 would convert to 2024-03-01 instead of being refused.
  if (!date.ok()) return std::nullopt;
  return Day{date};
}

// YYYYMMDD
std::optional<Day> compact_date(std::string_view text) {
  if (text.size() != 8 || !all_digits(text)) return std::nullopt;
  return make_day(number(text.substr(0, 4)), number(text.substr(4, 2)), number(text.substr(6, 2)));
}

Day monday_of(Day day) {
  const chr::weekday wd{day};
  // Days since Monday: Monday (1) gives 7 % 7 = 0, Wednesday (3) gives 2, Sunday (0) gives 6.
  return day - chr::days{(wd.c_encoding() + 6) % 7};  // Sunday is 0
}

// Covered stretches of the periods, merged (adjacent ones too), sorted.
std::vector<Period> merged(std::vector<Period> periods) {
  std::sort(periods.begin(), periods.end(),
            [](const Period& a, const Period& b) { return a.from < b.from; });
  std::vector<Period> out;
  for (const auto& p : periods) {
    // One day is added so that 1-7 and 8-14 join into 1-14. The maximum keeps the longer end when
    // a period lies inside the one before it.
    if (!out.empty() && p.from <= out.back().to + chr::days{1}) {
      out.back().to = std::max(out.back().to, p.to);
    } else {
      out.push_back(p);
    }
  }
  return out;
}

// Days of [from, to] inside the merged stretches.
int covered_days(const std::vector<Period>& stretches, Day from, Day to) {
  int days = 0;
  for (const auto& s : stretches) {
    const Day a = std::max(s.from, from);
    const Day b = std::min(s.to, to);
    // Merged stretches do not overlap, so no day is counted twice; a stretch outside the range
    // gives a > b and adds nothing.
    if (a <= b) days += static_cast<int>((b - a).count()) + 1;
  }
  return days;
}

}  // namespace

std::string day_text(Day day) {
  const chr::year_month_day date{day};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

std::optional<Day> day_of(std::string_view iso_time) {
  if (iso_time.size() < 10 || iso_time[4] != '-' || iso_time[7] != '-') return std::nullopt;
  const auto y = iso_time.substr(0, 4), m = iso_time.substr(5, 2), d = iso_time.substr(8, 2);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
  return make_day(number(y), number(m), number(d));
}

std::optional<Period> log_period(std::string_view name) {
  constexpr std::string_view prefix = "access_log_";
  constexpr std::string_view suffix = ".gz";
  // The 17 is the length of "YYYYMMDD-YYYYMMDD". This minimum makes rest at least 17 characters
  // long, which the fixed positions read below rely on.
  if (name.size() < prefix.size() + 17 + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (rest[8] != '-') return std::nullopt;
  const auto from = compact_date(rest.substr(0, 8));
  const auto to = compact_date(rest.substr(9, 8));
  std::string_view copy = rest.substr(17);
  // A second copy of the same log: " (2)" from a free name, "-{seconds}"
  // when all of those were taken.
  const bool copy_ok = copy.empty() ||
                       (copy.size() >= 4 && copy.substr(0, 2) == " (" && copy.back() == ')' &&
                        all_digits(copy.substr(2, copy.size() - 3))) ||
                       (copy.size() >= 2 && copy[0] == '-' && all_digits(copy.substr(1)));
  if (!from || !to || !copy_ok || *to < *from) return std::nullopt;
  return Period{*from, *to};
}

std::pair<int, int> iso_week(Day day) {
  // The week belongs to the year of its Thursday.
  const Day thursday = monday_of(day) + chr::days{3};
  const chr::year year = chr::year_month_day{thursday}.year();
  const Day first_day = Day{year / chr::January / 1};
  // For 2027-01-01, a Friday, the Thursday is 2026-12-31, 364 days after January 1, so 364 / 7 + 1
  // = 53 in 2026.
  return {static_cast<int>(year), static_cast<int>((thursday - first_day).count() / 7 + 1)};
}

Day first_shown_day(Day today, int weeks) {
  // Counting from yesterday means that on a Monday the last week shown is the one that ended the
  // day before, not a week without a single finished day.
  return monday_of(today - chr::days{1}) - chr::days{7 * (std::max(weeks, 1) - 1)};
}

ArchiveCoverage compute_archive_coverage(const std::vector<PackageFiles>& packages, Day today,
                                         int weeks) {
  ArchiveCoverage coverage;
  // The same lower limit as in first_shown_day(), so that the Mondays listed here end with the
  // week of last_day.
  weeks = std::max(weeks, 1);
  coverage.last_day = today - chr::days{1};
  coverage.first_day = first_shown_day(today, weeks);
  for (int w = 0; w < weeks; ++w) {
    coverage.week_mondays.push_back(coverage.first_day + chr::days{7 * w});
  }

  for (const auto& input : packages) {
    PackageCoverage pc;
    pc.label = input.label;
    pc.last_status = input.last_status;
    for (const auto& file : input.files) {
      if (auto period = log_period(file.name)) {
        pc.logs.push_back({file.name, file.size, *period});
      } else {
        pc.unknown.push_back(file);
      }
    }
    std::sort(pc.logs.begin(), pc.logs.end(), [](const DatedLog& a, const DatedLog& b) {
      if (a.period.from != b.period.from) return a.period.from < b.period.from;
      if (a.period.to != b.period.to) return a.period.to < b.period.to;
      return a.name < b.name;
    });
    std::sort(pc.unknown.begin(), pc.unknown.end(),
              [](const StoredFile& a, const StoredFile& b) { return a.name < b.name; });

    // Failures of runs from the first shown day on, newest first.
    std::vector<std::pair<Day, RunFailure>> failures;
    for (const auto& f : input.failures) {
      auto day = day_of(f.at);
      if (day && *day >= coverage.first_day) failures.emplace_back(*day, f);
    }
    // ISO texts of the same form compare in time order as plain strings; runs with equal starts
    // keep their input order.
    std::stable_sort(failures.begin(), failures.end(),
                     [](const auto& a, const auto& b) { return a.second.at > b.second.at; });
    std::vector<Day> failure_days;
    for (auto& [day, f] : failures) {
      // failure_days runs parallel to pc.failures, so one index serves both. A run from today is
      // moved back to last_day, because on a Monday no shown week would contain it.
      failure_days.push_back(std::min(day, coverage.last_day));
      pc.failures.push_back(std::move(f));
    }

    std::vector<Period> periods;
    std::map<std::pair<Day, Day>, std::int64_t> by_period;
    int longest = 0;
    for (const auto& log : pc.logs) {
      periods.push_back(log.period);
      auto& size = by_period[{log.period.from, log.period.to}];
      size = std::max(size, log.size);
      longest = std::max(longest, static_cast<int>((log.period.to - log.period.from).count()) + 1);
    }
    for (const auto& [period, size] : by_period) {
      pc.sizes.push_back({{period.first, period.second}, size});
    }
    const std::vector<Period> stretches = merged(periods);
    const std::optional<Day> first =
        pc.logs.empty() ? std::nullopt : std::optional<Day>(stretches.front().from);
    // The uncovered days after the last log up to the last shown day, when
    // they are not more than one period: the next log is not due yet.
    std::optional<Day> pending_from;
    if (first) {
      const Day after_last = stretches.back().to + chr::days{1};
      // With a longest period of 7 days and the last log ending on the 6th, a last day of the 13th
      // leaves 7 days and they are pending; on the 14th they are 8 and become a gap.
      if (after_last <= coverage.last_day &&
          (coverage.last_day - after_last).count() + 1 <= longest) {
        pending_from = after_last;
      }
    }

    for (const Day monday : coverage.week_mondays) {
      WeekCell cell;
      cell.monday = monday;
      const Day sunday = std::min(monday + chr::days{6}, coverage.last_day);
      for (std::size_t i = 0; i < pc.logs.size(); ++i) {
        if (pc.logs[i].period.from <= sunday && pc.logs[i].period.to >= monday) {
          cell.logs.push_back(i);
        }
      }
      for (std::size_t i = 0; i < failure_days.size(); ++i) {
        if (failure_days[i] >= monday && failure_days[i] <= monday + chr::days{6}) {
          cell.failures.push_back(i);
        }
      }
      if (!first || *first > sunday) {
        cell.state = CellState::Before;
      } else {
        const Day from = std::max(monday, *first);
        cell.days = static_cast<int>((sunday - from).count()) + 1;
        cell.covered_days = covered_days(stretches, from, sunday);
        if (pending_from && *pending_from <= sunday) {
          cell.pending_days =
              static_cast<int>((sunday - std::max(from, *pending_from)).count()) + 1;
        }
        // Pending days lie after all stretches, so covered_days never includes them. If a week cut
        // off on Wednesday has logs up to Monday, then days = 3, pending = 2, due = 1 and covered
        // = 1, which gives Covered. The zero test comes first because covered_days equals due
        // there too.
        const int due = cell.days - cell.pending_days;
        cell.state = due == 0                   ? CellState::Pending
                     : cell.covered_days == due ? CellState::Covered
                     : cell.covered_days == 0   ? CellState::Missing
                                                : CellState::Partial;
      }
      pc.weeks.push_back(std::move(cell));
    }

    if (first) {
      // The uncovered stretches between the first shown day (or the first
      // log) and the last shown day.
      Day cursor = std::max(coverage.first_day, *first);
      for (const auto& s : stretches) {
        if (s.to < cursor) continue;
        if (s.from > coverage.last_day) break;
        // cursor is the first day not yet known to be covered. With cursor on the 1st and the next
        // stretch running from the 8th to the 14th, the gap is 1-7 and cursor moves to the 15th.
        if (s.from > cursor) pc.gaps.push_back({cursor, s.from - chr::days{1}});
        cursor = s.to + chr::days{1};
      }
      // The tail is left out when it is pending; pending_from can lie before cursor if the last
      // log ended before the shown weeks.
      if (cursor <= coverage.last_day && !(pending_from && *pending_from <= cursor)) {
        pc.gaps.push_back({cursor, coverage.last_day});
      }
      std::reverse(pc.gaps.begin(), pc.gaps.end());
    }
    coverage.packages.push_back(std::move(pc));
  }
  return coverage;
}

}  // namespace olvara::batch
