// The package page "olvara_statistik.html" and the CSV of daily figures
// (batch/traffic_statistics.hpp). Self-contained HTML like the archive
// overview: inline CSS and SVG, no script, nothing loaded from elsewhere,
// every text escaped.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "batch/archive_overview_page.hpp"
#include "batch/html.hpp"
#include "batch/traffic_statistics.hpp"

namespace olvara::batch {
namespace chr = std::chrono;

namespace {

// The charts rely on the fixed svg size here: their viewBox grows with the number of days or weeks
// and is stretched to the full width and 160px.
constexpr std::string_view STYLE = R"(<style>
body { margin: 0; font-family: "Segoe UI", Arial, sans-serif; color: #17202a; background: #f6f7f9; }
main { max-width: 1180px; margin: 0 auto; padding: 28px; }
h1 { font-size: 24px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 26px 0 10px; }
a { color: #075c65; }
.sub, .info { color: #5b6573; font-size: 13px; }
.zahlen { display: flex; gap: 12px; flex-wrap: wrap; margin: 14px 0 0; }
.zahl { background: #fff; border: 1px solid #d8dee7; border-radius: 6px; padding: 8px 14px; min-width: 130px; }
.zahl b { display: block; font-size: 22px; }
.panel { background: #fff; border: 1px solid #d8dee7; border-radius: 6px; padding: 14px; }
.diagramm svg { display: block; width: 100%; height: 160px; background: #fbfcfd; border: 1px solid #e3e7ed; }
.achse { display: flex; justify-content: space-between; color: #5b6573; font-size: 12px; margin-top: 4px; }
.legende { display: flex; gap: 16px; flex-wrap: wrap; font-size: 13px; margin: 0 0 8px; }
.legende i { display: inline-block; width: 14px; height: 4px; margin-right: 6px; vertical-align: middle; }
.listen { display: grid; grid-template-columns: repeat(auto-fit, minmax(340px, 1fr)); gap: 16px; }
table { border-collapse: collapse; width: 100%; background: #fff; font-size: 13px; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid #edf0f4; vertical-align: top; }
th { color: #5b6573; font-weight: 600; }
td.n, th.n { text-align: right; white-space: nowrap; }
td.name { word-break: break-all; }
td.balken { width: 90px; }
td.balken span { display: block; height: 8px; background: #5aa6ad; border-radius: 2px; }
.leer { color: #5b6573; font-style: italic; }
.unvollstaendig { color: #a32a1f; font-weight: 600; }
footer { margin-top: 28px; color: #5b6573; font-size: 12px; }
</style>
)";

std::string esc(std::string_view text) { return html_escape(text); }

// 1234567 -> "1.234.567"
std::string number(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes where the count of remaining digits is a multiple of three: with the 7 digits of
    // 1234567 that is before index 1 and index 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return (value < 0 ? "-" : "") + out;
}

// "512 B", "12,3 KB", "4,1 MB"
std::string bytes_text(double bytes) {
  if (bytes < 1024) return std::to_string(std::llround(bytes)) + " B";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = bytes / 1024.0;
  std::size_t unit = 0;
  // 12595 bytes are divided once and give "12,3 KB". The loop stops at the last unit, so larger
  // amounts stay in TB with a number above 1024.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
  std::string text = buffer;
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string week_label(Day monday) {
  // The year belongs to the ISO week and can differ from the calendar year: Monday 2024-12-30 lies
  // in week 1 of 2025.
  auto [year, week] = iso_week(monday);
  return "KW " + std::to_string(week) + "/" + std::to_string(year);
}

// iso_encoding runs from 1 for Monday to 7 for Sunday, so a Monday stays where it is and a Sunday
// goes back 6 days.
Day monday_of(Day day) { return day - chr::days{chr::weekday{day}.iso_encoding() - 1}; }

// The charts show at least this many weeks, so that a young package's first
// days are not drawn as a few broad bars.
constexpr int FEWEST_SHOWN_WEEKS = 4;

// The first day the charts show up to `last`: the Monday of the week of the
// first day with figures, but no later than the Monday 3 weeks before the
// week of `last` and no earlier than the Monday of the 26th week back (a
// package with years of logs shows its last 26 weeks). The charts show
// whole calendar weeks, the last one up to `last`.
//   first 2026-09-21, last 2026-12-13 -> 2026-09-21
//   first 2026-09-23, last 2026-12-13 -> 2026-09-21
//   first 2026-12-07, last 2026-12-13 -> 2026-11-16
//   first 2026-12-07, last 2026-12-17 -> 2026-11-23
//   first 2024-12-16, last 2026-12-13 -> 2026-06-15
Day chart_first_day(Day first_with_figures, Day last) {
  const Day earliest = monday_of(last) - chr::days{7 * (STATISTICS_WEEKS - 1)};
  const Day latest = monday_of(last) - chr::days{7 * (FEWEST_SHOWN_WEEKS - 1)};
  // std::clamp requires the lower bound not to exceed the upper one, so STATISTICS_WEEKS must not
  // drop below FEWEST_SHOWN_WEEKS. For last 2026-12-13 the bounds are 2026-06-15 and 2026-11-16.
  return std::clamp(monday_of(first_with_figures), earliest, latest);
}

// The count stays fractional because logs enter with weights; it is rounded when the table is
// written.
struct Ranked {
  std::string name;
  double count = 0;
};

// The ranked lists of several logs added up with their weights.
std::vector<Ranked> add_up(const std::vector<const core::LogSummary*>& logs,
                           const std::vector<double>& weights,
                           std::vector<core::RankedCount> core::LogSummary::*list,
                           std::size_t limit) {
  // The names stay in the summaries while the sums are made.
  std::unordered_map<std::string_view, double> sums;
  // logs and weights belong together by index, so both vectors must have the same length and
  // order.
  for (std::size_t i = 0; i < logs.size(); ++i) {
    if (weights[i] <= 0) continue;
    for (const auto& entry : logs[i]->*list) {
      // An entry counted 10 times in a log of weight 0.5 adds 5. The same name in several logs
      // ends up in one sum.
      sums[entry.name] += static_cast<double>(entry.count) * weights[i];
    }
  }
  std::vector<std::pair<std::string_view, double>> ranked;
  for (const auto& [name, count] : sums) {
    // Names whose sum rounds to 0 would show as zero requests, so they are dropped: 0.4 goes, 0.5
    // stays and shows as 1.
    if (std::llround(count) > 0) ranked.emplace_back(name, count);
  }
  // The highest first, equal ones by name.
  auto order = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  const std::size_t kept = std::min(limit, ranked.size());
  // Only the kept places need an order. The comparison by name also makes the page repeatable, as
  // the hash map hands out equal sums in no fixed order.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept),
                    ranked.end(), order);
  std::vector<Ranked> out;
  for (std::size_t i = 0; i < kept; ++i)
    out.push_back({std::string(ranked[i].first), ranked[i].second});
  return out;
}

// Appends one section to out. The list must come sorted with the highest count first, as add_up
// returns it. title, column and empty go into the page unescaped and therefore have to be valid
// HTML; only the entry names are escaped.
void ranked_table(std::string& out, const char* id, const char* title, const char* column,
                  const std::vector<Ranked>& list, const char* empty) {
  out += "<section><h2>" + std::string(title) + "</h2>";
  if (list.empty()) {
    out += "<p class=\"leer\" id=\"" + std::string(id) + "\">" + empty + "</p></section>\n";
    return;
  }
  // The first entry sets the 100 % of the bars.
  const double highest = list.front().count;
  out += "<table id=\"" + std::string(id) + "\"><thead><tr><th>" + column +
         "</th><th class=\"n\">Anfragen</th><th></th></tr></thead><tbody>";
  for (const auto& entry : list) {
    // With a highest count of 1000, an entry of 250 gets 25 %, and one of 3 rounds to 0 and is
    // raised to 1 % below, so that every row shows a bar.
    const long width = highest > 0 ? std::lround(entry.count / highest * 100.0) : 0;
    out += "<tr><td class=\"name\">" + esc(entry.name) + "</td><td class=\"n\">" +
           number(std::llround(entry.count)) +
           "</td><td class=\"balken\"><span style=\"width:" + std::to_string(std::max(width, 1L)) +
           "%\"></span></td></tr>";
  }
  out += "</tbody></table></section>\n";
}

// A line chart of one or two series over the days [first, last]; missing
// days break the lines.
void line_chart(std::string& out, const char* id, const std::vector<core::DayFigures>& days,
                Day first, Day last,
                const std::vector<std::pair<std::int64_t core::DayFigures::*, const char*>>& series,
                const std::string& label) {
  // Both ends count: from a Monday to the Sunday of the same week gives 7.
  const long span = static_cast<long>((last - first).count()) + 1;
  std::int64_t highest = 0;
  // One maximum over all series, so that the lines share a scale and can be compared with each
  // other.
  for (const auto& d : days) {
    if (d.day < first || d.day > last) continue;
    for (const auto& [member, colour] : series) highest = std::max(highest, d.*member);
  }
  out += "<svg id=\"" + std::string(id) + "\" viewBox=\"0 0 " + std::to_string(span * 10) +
         " 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" + esc(label) +
         "\"><title>" + esc(label) + "</title>";
  for (const auto& [member, colour] : series) {
    std::string path;
    // Starts at -2 because the first possible index is 0: with -1 a point on the first day would
    // begin with 'L', and a path has to begin with 'M'.
    long previous = -2;
    for (const auto& d : days) {
      if (d.day < first || d.day > last) continue;
      // Each day is 10 units wide and its point sits in the middle: day 0 at 5, day 3 at 35.
      const long x = static_cast<long>((d.day - first).count()) * 10 + 5;
      // SVG counts y downwards, so 96 is the base line and the highest value reaches 8. Half of
      // the highest gives 96 - 44 = 52. If every figure is 0, the line stays on the base.
      const long y = highest > 0 ? 96 - std::lround(static_cast<double>(d.*member) /
                                                    static_cast<double>(highest) * 88.0)
                                 : 96;
      const long index = static_cast<long>((d.day - first).count());
      // A line is drawn only from the day directly before. Indexes 0, 1, 3, 4 give M, L, M, L and
      // thus a gap at 2. This needs days in ascending order.
      path += index == previous + 1 ? 'L' : 'M';
      path += std::to_string(x);
      path += ' ';
      path += std::to_string(y);
      previous = index;
    }
    // The chart is stretched unevenly to the panel; the vector effect keeps the line equally thick
    // in both directions.
    out += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"2\" vector-effect=\"non-scaling-stroke\"/>";
  }
  out += "</svg>";
}

// Draws one bar per pair of slot and value; slots without a pair stay empty. A slot has to lie
// between 0 and slots - 1 to fall inside the viewBox.
void bar_chart(std::string& out, const char* id, const std::vector<std::pair<long, double>>& bars,
               long slots, const char* colour, const std::string& label) {
  double highest = 0;
  for (const auto& [slot, value] : bars) highest = std::max(highest, value);
  out += "<svg id=\"" + std::string(id) + "\" viewBox=\"0 0 " + std::to_string(slots * 10) +
         " 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" + esc(label) +
         "\"><title>" + esc(label) + "</title>";
  for (const auto& [slot, value] : bars) {
    // The highest bar takes 92 of 100 units, which leaves some room above it.
    const long height = highest > 0 ? std::lround(value / highest * 92.0) : 0;
    // Values too small for one unit after rounding get no rectangle, and so do all of them when
    // the highest is 0.
    if (height <= 0) continue;
    // Slot 3 covers x from 31 to 39, so neighbouring bars stay 2 units apart. y is the top edge,
    // hence 100 minus the height.
    out += "<rect x=\"" + std::to_string(slot * 10 + 1) + "\" y=\"" + std::to_string(100 - height) +
           "\" width=\"8\" height=\"" + std::to_string(height) + "\" fill=\"" + colour + "\"/>";
  }
  out += "</svg>";
}

// The period recorded in the summary comes first; without one, the first and last day with figures
// stand in, and a log with neither gets a fixed text.
std::string period_text(const StoredLogSummary& log) {
  if (log.summary.period) {
    return core::summary_day_text(log.summary.period->from) + " bis " +
           core::summary_day_text(log.summary.period->to);
  }
  if (!log.summary.days.empty()) {
    return core::summary_day_text(log.summary.days.front().day) + " bis " +
           core::summary_day_text(log.summary.days.back().day);
  }
  return "ohne Zeitraum";
}

std::string format_text(const std::string& format) {
  if (format == "unknown") return "nicht erkannt";
  return format;
}

}  // namespace

// Builds the page from top to bottom in one string. Everything between the heading and the table
// of log files depends on glance: without it a short note takes the place of figures and charts,
// while the table, the CSV link and the footer are still written. The charts, the totals and the
// ranked lists all use the same range from first to last.
std::string render_package_page(const std::string& label, const std::vector<StoredLogSummary>& logs,
                                const std::vector<core::DayFigures>& days,
                                std::string_view overview_href, std::string_view created_at,
                                std::int64_t left_out) {
  std::string out;
  out.reserve(32768);
  out +=
      "<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>OLVARA Statistik: " +
      esc(label) + "</title>\n";
  out += STYLE;
  out += "</head>\n<body>\n<main>\n<p class=\"sub\"><a id=\"zur-uebersicht\" href=\"" +
         esc(overview_href) + "\">&larr; Archivuebersicht</a></p>\n";
  out += "<h1>Statistik: <span id=\"paket\">" + esc(label) + "</span></h1>\n";

  // The first and newest day leave out those that only a log's margin holds
  // (figures_span): one line before midnight must not add a week.
  const LogSpans spans = log_spans(logs);
  // Both values rest on the same spans, so the key figures and the charts agree on which days
  // count.
  const auto span = figures_span(days, spans);
  const std::optional<TrafficGlance> glance = glance_of(days, spans);
  if (!glance) {
    out += "<p class=\"sub\">Erzeugt: " + esc(created_at) + "</p>\n";
    out +=
        "<p class=\"leer\" id=\"keine-zahlen\">Noch keine auswertbaren Zugriffe in den "
        "Logdateien dieses Pakets.</p>\n";
  }
  // Without figures both days are value-initialised. They then serve the week count below and
  // nothing else, since every use in the page sits behind glance.
  const Day last = glance ? glance->newest : Day{};
  const Day first = glance && span ? chart_first_day(span->first, last) : Day{};
  // Calendar weeks of the charts, the last one up to the newest day.
  const long week_count = static_cast<long>((monday_of(last) - monday_of(first)).count()) / 7 + 1;
  if (glance) {
    out += "<p class=\"sub\">Erzeugt: " + esc(created_at) +
           " &middot; Gezeigte Wochen: " + week_label(monday_of(first)) + " bis " +
           week_label(monday_of(last)) + " (" + day_text(first) + " bis " + day_text(last) +
           ", neuester Tag mit Zugriffen)</p>\n";
    std::int64_t requests = 0, not_found = 0, bots = 0, page_views = 0;
    for (const auto& d : days) {
      // days holds the package's whole set of days, so each sum and chart has to cut it to the
      // shown range itself.
      if (d.day < first || d.day > last) continue;
      requests += d.requests;
      not_found += d.not_found;
      bots += d.bots;
      page_views += d.page_views;
    }
    auto change = [](std::int64_t now, std::int64_t before, bool has_before) -> std::string {
      // No percentage without an earlier week, and none against 0, which would divide by zero.
      if (!has_before || before == 0) return "";
      // 120 after 100 gives " (+20 % zur Vorwoche)", 90 after 100 gives -10. Only the plus is
      // added by hand, as to_string already writes the minus.
      const long percent = std::lround((static_cast<double>(now) - static_cast<double>(before)) /
                                       static_cast<double>(before) * 100.0);
      return std::string(" (") + (percent > 0 ? "+" : "") + std::to_string(percent) +
             " % zur Vorwoche)";
    };
    const std::string weeks_text =
        std::to_string(week_count) + (week_count == 1 ? " Woche" : " Wochen");
    out += "<div class=\"zahlen\">";
    // The visitors of a day are told apart within that day only: over 7 days
    // they add up to visits, not to people.
    out += "<div class=\"zahl\"><b id=\"zahl-besucher\">" + number(glance->visitors_7) +
           "</b>Besuche (Besucher pro Tag, summiert) in 7 Tagen" +
           change(glance->visitors_7, glance->visitors_before, glance->has_before) + "</div>";
    out += "<div class=\"zahl\"><b id=\"zahl-seitenaufrufe\">" + number(glance->page_views_7) +
           "</b>Seitenaufrufe in 7 Tagen" +
           change(glance->page_views_7, glance->page_views_before, glance->has_before) + "</div>";
    // The id is fixed, whereas the label names the number of weeks really shown, which is smaller
    // for a young package.
    out += "<div class=\"zahl\"><b id=\"zahl-seitenaufrufe-26\">" + number(page_views) +
           "</b>Seitenaufrufe in " + weeks_text + "</div>";
    out += "<div class=\"zahl\"><b id=\"zahl-anfragen\">" + number(requests) + "</b>Anfragen in " +
           weeks_text + "</div>";
    out += "<div class=\"zahl\"><b id=\"zahl-404\">" + number(not_found) +
           "</b>nicht gefunden (404)</div>";
    // Bots as a share of all requests in the shown weeks: 30 of 120 give 25. Without requests the
    // share is 0 instead of a division by zero.
    const long bot_share =
        requests > 0 ? std::lround(static_cast<double>(bots) / static_cast<double>(requests) * 100)
                     : 0;
    out += "<div class=\"zahl\"><b id=\"zahl-bots\">" + std::to_string(bot_share) +
           " %</b>Anfragen von Bots</div></div>\n";

    const std::string range = day_text(first) + " bis " + day_text(last);
    out += "<section class=\"diagramm\"><h2>Besucher und Seitenaufrufe pro Tag</h2>";
    out +=
        "<div class=\"legende\"><span><i style=\"background:#075c65\"></i>Besucher</span>"
        "<span><i style=\"background:#e08a1e\"></i>Seitenaufrufe</span></div>";
    // The colours repeat those of the legend just above, so a change has to be made in both
    // places.
    line_chart(
        out, "chart-besucher", days, first, last,
        {{&core::DayFigures::visitors, "#075c65"}, {&core::DayFigures::page_views, "#e08a1e"}},
        "Besucher und Seitenaufrufe pro Tag, " + range);
    out += "<div class=\"achse\"><span>" + day_text(first) + "</span><span>" + day_text(last) +
           "</span></div></section>\n";

    std::vector<std::pair<long, double>> byte_bars;
    double most_bytes = 0;
    for (const auto& d : days) {
      if (d.day < first || d.day > last) continue;
      // The slot is the distance from the first day, so a day without figures leaves its place
      // empty and later bars do not move up.
      byte_bars.push_back(
          {static_cast<long>((d.day - first).count()), static_cast<double>(d.bytes)});
      most_bytes = std::max(most_bytes, static_cast<double>(d.bytes));
    }
    out += "<section class=\"diagramm\"><h2>Datenmenge pro Tag</h2>";
    // The chart has no scale of its own, so the largest daily amount is given in the label and
    // again below the axis.
    bar_chart(out, "chart-bytes", byte_bars, static_cast<long>((last - first).count()) + 1,
              "#5aa6ad", "Gesendete Bytes pro Tag, hoechstens " + bytes_text(most_bytes));
    out += "<div class=\"achse\"><span>" + day_text(first) + "</span><span>hoechstens " +
           bytes_text(most_bytes) + " pro Tag</span><span>" + day_text(last) +
           "</span></div></section>\n";

    // Status classes per week as stacked bars.
    std::vector<std::array<std::int64_t, 4>> weeks(static_cast<std::size_t>(week_count));
    for (const auto& d : days) {
      if (d.day < first || d.day > last) continue;
      // Both dates are Mondays, so the division leaves no remainder: with first on 2026-09-21, the
      // day 2026-10-07 belongs to Monday 2026-10-05, 14 days later, and gets index 2. Since d.day
      // is at most last, the index stays below week_count.
      const auto w = static_cast<std::size_t>((monday_of(d.day) - monday_of(first)).count() / 7);
      for (std::size_t k = 0; k < 4; ++k) weeks[w][k] += d.status[k];
    }
    std::int64_t highest = 0;
    // The scale comes from the week with the highest sum of all four classes, as the parts are
    // stacked on each other.
    for (const auto& w : weeks) highest = std::max(highest, w[0] + w[1] + w[2] + w[3]);
    // colours, names and the status array share one index, from 2xx to 5xx; their order must stay
    // the same.
    static constexpr const char* colours[] = {"#2e9e5b", "#5b8def", "#f2a93b", "#d9534f"};
    static constexpr const char* names[] = {"2xx", "3xx", "4xx", "5xx"};
    out += "<section class=\"diagramm\"><h2>Statuscodes pro Woche</h2><div class=\"legende\">";
    for (std::size_t k = 0; k < 4; ++k) {
      out += "<span><i style=\"background:" + std::string(colours[k]) + "\"></i>" + names[k] +
             "</span>";
    }
    out += "</div><svg id=\"chart-status\" viewBox=\"0 0 " + std::to_string(week_count * 10) +
           " 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"Statuscodes pro "
           "Woche\">";
    for (std::size_t w = 0; w < weeks.size(); ++w) {
      const std::int64_t total = weeks[w][0] + weeks[w][1] + weeks[w][2] + weeks[w][3];
      // A week without requests keeps its slot but gets no bar and no tooltip.
      if (total == 0 || highest == 0) continue;
      const Day monday = monday_of(first) + chr::days{7 * static_cast<int>(w)};
      // The title inside the group makes browsers show the exact numbers when the pointer rests on
      // any part of the bar.
      out += "<g><title>" + week_label(monday) + ": 2xx " + number(weeks[w][0]) + ", 3xx " +
             number(weeks[w][1]) + ", 4xx " + number(weeks[w][2]) + ", 5xx " + number(weeks[w][3]) +
             "</title>";
      // The stack grows upwards from 100. With a highest week of 200, a week of 150 2xx and 50 4xx
      // gives heights 69 and 23, so the parts start at y 31 and 8.
      double y = 100;
      for (std::size_t k = 0; k < 4; ++k) {
        const double h = static_cast<double>(weeks[w][k]) / static_cast<double>(highest) * 92.0;
        if (h <= 0) continue;
        // Subtracted before drawing, because a rectangle is placed by its top edge.
        y -= h;
        char rect[160];
        // Two decimals keep stacked parts joined where whole units would leave gaps. SVG needs a
        // point as decimal sign, and %.2f follows the C numeric locale.
        std::snprintf(rect, sizeof rect,
                      "<rect x=\"%d\" y=\"%.2f\" width=\"8\" height=\"%.2f\" fill=\"%s\"/>",
                      static_cast<int>(w * 10 + 1), y, h, colours[k]);
        out += rect;
      }
      out += "</g>";
    }
    out += "</svg><div class=\"achse\"><span>" + week_label(monday_of(first)) + "</span><span>" +
           week_label(monday_of(last)) + "</span></div></section>\n";

    // Ranked lists and hours from the logs of the shown weeks.
    std::vector<const core::LogSummary*> shown;
    // Only pointers are collected; they stay valid because logs is not changed while the page is
    // built.
    for (const auto& log : logs) shown.push_back(&log.summary);
    // One weight per log, in the order of shown, for the range of the charts. The ranked lists and
    // the hours use the same weights, so they describe the same weeks.
    const std::vector<double> weights = log_weights(shown, first, last);
    out += "<div class=\"listen\">\n";
    ranked_table(out, "top-seiten", "Meistbesuchte Seiten", "Seite",
                 add_up(shown, weights, &core::LogSummary::top_pages, core::TOP_PAGES),
                 "Keine Seitenaufrufe");
    ranked_table(out, "top-404", "Nicht gefunden (404)", "Pfad",
                 add_up(shown, weights, &core::LogSummary::top_not_found, core::TOP_NOT_FOUND),
                 "Keine Anfrage ohne Ziel");
    ranked_table(out, "verweise", "Verweisende Seiten", "Host",
                 add_up(shown, weights, &core::LogSummary::referrers, core::TOP_REFERRERS),
                 "Keine Verweise von anderen Seiten");
    ranked_table(out, "familien", "Browser, Bots und Programme", "Familie",
                 add_up(shown, weights, &core::LogSummary::families, core::TOP_FAMILIES),
                 "Keine Anfragen");
    out += "</div>\n";

    // Sums per hour stay fractional for the same reason as the ranked counts; bar_chart takes
    // doubles.
    std::array<double, 24> hours{};
    for (std::size_t i = 0; i < shown.size(); ++i) {
      for (std::size_t h = 0; h < 24; ++h) {
        hours[h] += static_cast<double>(shown[i]->hours[h]) * weights[i];
      }
    }
    std::vector<std::pair<long, double>> hour_bars;
    // All 24 hours are passed on, including those without requests, for which bar_chart draws
    // nothing.
    for (std::size_t h = 0; h < 24; ++h) hour_bars.push_back({static_cast<long>(h), hours[h]});
    out += "<section class=\"diagramm\"><h2>Anfragen nach Tageszeit</h2>";
    bar_chart(out, "chart-stunden", hour_bars, 24, "#075c65",
              "Anfragen nach Stunde des Tages (Ortszeit des Servers)");
    out +=
        "<div class=\"achse\"><span>0 Uhr</span><span>6 Uhr</span><span>12 Uhr</span><span>18 "
        "Uhr</span><span>23 Uhr</span></div></section>\n";
  }

  out +=
      "<section><h2>Logdateien</h2><table id=\"logdateien\"><thead><tr><th>Datei</th>"
      "<th>Zeitraum</th><th>Format</th><th class=\"n\">Zeilen</th><th class=\"n\">unlesbar</th>"
      "<th>Zustand</th></tr></thead><tbody>";
  // Walks the logs backwards, so the last one in the vector is listed first. Every log appears,
  // also one outside the shown weeks.
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
    const auto& s = it->summary;
    std::string unreadable_title;
    for (const auto& u : s.unreadable_lines) {
      // The lines of the tooltip are joined by a character reference for a line break. The reason
      // is escaped here already, so the finished text must not be escaped again when it goes into
      // the title attribute.
      unreadable_title += (unreadable_title.empty() ? "" : "&#10;") + std::string("Zeile ") +
                          std::to_string(u.line) + ": " + esc(u.reason);
    }
    out += "<tr><td class=\"name\">" + esc(it->file) + "</td><td>" + esc(period_text(*it)) +
           "</td><td>" + esc(format_text(s.format)) + "</td><td class=\"n\">" + number(s.lines) +
           "</td><td class=\"n\"" +
           (unreadable_title.empty() ? std::string() : " title=\"" + unreadable_title + "\"") +
           ">" + number(s.unreadable) + "</td><td>" +
           (s.incomplete ? "<span class=\"unvollstaendig\" title=\"" + esc(s.incomplete_reason) +
                               "\">unvollstaendig</span>"
                         : std::string("vollstaendig")) +
           "</td></tr>";
  }
  out += "</tbody></table></section>\n";
  // Shown only when lines were left out, to explain why the totals can be lower than the line
  // counts in the table.
  if (left_out > 0) {
    out += "<p class=\"info\" id=\"ausgelassen\">" + number(left_out) +
           (left_out == 1 ? " Zeile ist" : " Zeilen sind") +
           " nicht gezaehlt: ihr Datum liegt mehr als einen Tag ausserhalb des Zeitraums ihrer "
           "Logdatei (bei einer Datei ohne Zeitraum im Namen: nach morgen).</p>\n";
  }
  // The link is a bare file name, so the CSV has to lie in the same folder as the page.
  out += "<p class=\"sub\">Tageszahlen als Tabelle: <a id=\"csv\" href=\"" +
         std::string(PACKAGE_CSV_FILE_NAME) + "\">" + std::string(PACKAGE_CSV_FILE_NAME) +
         "</a></p>\n";
  out +=
      "<footer>Geschrieben vom OLVARA Log Batch aus den Zusammenfassungen der Logdateien "
      "(olvara_statistik.json). Datenschutz: gespeichert und gezeigt werden nur Zaehlungen; "
      "keine Client-Adresse, kein Benutzername, kein vollstaendiger User-Agent und keine "
      "Query-Strings. Pfade werden ohne Query, Fragment und Parameter nach \";\" gezaehlt; "
      "ein Pfadabschnitt mit einer Mail-Adresse oder einem langen Token (Sitzungs-ID, Hash, "
      "Kennung) steht als {id}, und in den Ranglisten steht ein Pfad erst ab zwei Anfragen. "
      "Besucher sind verschiedene Paare aus Adresse und User-Agent an einem Tag mit mindestens "
      "einem Seitenaufruf (daher nie mehr Besucher als Seitenaufrufe), nur im Speicher gezaehlt. "
      "Seitenaufrufe: Anfragen nach Dokumenten (keine Bilder, Skripte, "
      "Stylesheets, Schriften und andere statische Dateien) mit GET oder POST, beantwortet mit "
      "2xx oder 304, nicht von Bots oder Programmen. Ein Tag in mehreren Logdateien zaehlt einmal, "
      "mit den Zahlen der Datei mit den meisten Anfragen an diesem Tag; ist er auf zwei "
      "aufeinander folgende Logdateien verteilt, zaehlen beide Teile.</footer>\n</main>\n"
      "</body>\n</html>\n";
  return out;
}

// Writes one row for each entry of days in the given order, without the charts' limit on weeks.
// Days without an entry get no row.
std::string package_csv(const std::vector<core::DayFigures>& days) {
  // The byte order mark lets spreadsheet programs recognise the text as UTF-8.
  std::string out = "\xEF\xBB\xBF";
  out +=
      "Tag;Anfragen;Seitenaufrufe;Besucher;Bytes;Status 2xx;Status 3xx;Status 4xx;Status 5xx;"
      "Nicht gefunden (404);Bots\r\n";
  // An estimate of 64 bytes per row to avoid repeated growth; longer rows still fit, as the string
  // grows on demand.
  out.reserve(out.size() + days.size() * 64);
  for (const auto& d : days) {
    out += core::summary_day_text(d.day);
    // The order of the values must match the column titles above, since nothing else connects the
    // two.
    for (std::int64_t v : {d.requests, d.page_views, d.visitors, d.bytes, d.status[0], d.status[1],
                           d.status[2], d.status[3], d.not_found, d.bots}) {
      // A 64-bit number takes at most 20 characters with its sign, so it always fits behind the
      // semicolon, and the error code of to_chars needs no check.
      char digits[24];
      digits[0] = ';';
      const auto end = std::to_chars(digits + 1, digits + sizeof digits, v).ptr;
      // to_chars writes no terminating zero, so the length comes from the end pointer.
      out.append(digits, static_cast<std::size_t>(end - digits));
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace olvara::batch
