/*
 * Gathers what the archive folder and the run history say about each package and writes it as one
 * HTML page with inline styles and SVG charts. write_archive_overview() drives it:
 * collect_archive_packages() makes one row per package folder, compute_archive_coverage() turns
 * the rows into weeks and gaps, and render_archive_overview() hands one output string through the
 * section functions, which append to it in page order. Texts from outside are escaped where they
 * enter the markup; fragments that are already HTML are passed on as they are. The finished page
 * then replaces the old one through a temporary file.
 */
#include "batch/archive_overview_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include "batch/html.hpp"
#include "batch/missed_runs.hpp"
#include "batch/run_loop.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr std::string_view STYLE = R"(<style>
body { margin: 0; font-family: "Segoe UI", Arial, sans-serif; color: #17202a; background: #f6f7f9; }
main { max-width: 1600px; margin: 0 auto; padding: 28px; }
h1 { font-size: 26px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 28px 0 10px; }
p { margin: 6px 0; }
a { color: #075c65; }
.sub, .hinweis, .info { color: #5b6573; font-size: 13px; }
.panel { background: #fff; border: 1px solid #d8dee7; border-radius: 6px; padding: 14px; }
.meta { display: grid; grid-template-columns: 190px 1fr; gap: 8px 14px; }
.zahlen { display: flex; gap: 12px; flex-wrap: wrap; margin: 14px 0 0; }
.zahl { background: #fff; border: 1px solid #d8dee7; border-radius: 6px; padding: 8px 14px; }
.zahl b { display: block; font-size: 22px; }
.stufe { display: inline-block; padding: 1px 8px; border-radius: 10px; color: #fff; font-weight: 600; }
.stufe.ok { background: #2e7d4f; } .stufe.warning { background: #b7791f; }
.stufe.error { background: #c0392b; } .stufe.leer { background: #8a94a3; }
ul.luecken { list-style: none; margin: 0; padding: 0; }
ul.luecken li { padding: 6px 10px; border-left: 4px solid #c0392b; background: #fff; margin: 0 0 4px; border-radius: 0 4px 4px 0; }
ul.luecken li.ohne { border-left-color: #8a94a3; }
ul.luecken li.verpasst { border-left-color: #b7791f; }
.paket { font-weight: 600; margin-right: 8px; }
.keine { color: #2e7d4f; font-weight: 600; }
.raster-rahmen { overflow-x: auto; }
table.raster { width: 100%; border-collapse: separate; border-spacing: 2px; background: #fff; }
.raster th { font-weight: normal; font-size: 11px; color: #5b6573; }
.raster thead th { padding: 2px 0; text-align: center; }
.raster th.name { text-align: left; padding: 3px 10px 3px 4px; width: 100%; max-width: 0; min-width: 200px; }
.raster th.name span { display: block; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.raster th.name .paket { color: #17202a; font-size: 14px; margin: 0; white-space: normal; overflow-wrap: anywhere; }
.raster th.name .info { font-size: 12px; }
.raster td.k { width: 16px; min-width: 16px; height: 26px; padding: 0; border-radius: 3px; position: relative; }
.k.a { background: #2e9e5b; } .k.t { background: #f2c14e; }
.k.f { background: #d9534f; } .k.v { background: #e9ecf1; }
.k.o { background: #fff; box-shadow: inset 0 0 0 2px #9fc7cb; }
.k.x::after { content: ""; position: absolute; left: 4px; top: calc(50% - 4px); width: 8px; height: 8px; border-radius: 50%; background: #1d2733; box-shadow: 0 0 0 2px #fff; }
.raster td.verlauf { padding: 0 0 0 10px; white-space: nowrap; }
.verlauf svg { display: block; width: 120px; height: 30px; background: #fbfcfd; border: 1px solid #e3e7ed; }
.verlauf .info { display: block; font-size: 11px; }
.unbekannt { color: #8a5a00; }
.fehler { color: #a32a1f; }
.legende { display: flex; gap: 16px; flex-wrap: wrap; font-size: 13px; margin: 8px 0; }
.legende span { display: inline-flex; align-items: center; gap: 6px; }
.legende i { display: inline-block; width: 14px; height: 14px; border-radius: 3px; position: relative; }
.legende i.x::after { left: 3px; top: 3px; }
tbody tr:hover th, tbody tr:hover td.verlauf { background: #f1f6f7; }
.raster td.zugriffe { padding: 0 0 0 10px; white-space: nowrap; font-size: 12px; color: #5b6573; }
.zugriffe svg { width: 80px; height: 30px; vertical-align: middle; background: #fbfcfd; border: 1px solid #e3e7ed; }
.zugriffe .werte { display: inline-block; vertical-align: middle; margin-left: 6px; line-height: 1.35; }
.zugriffe .stand { color: #8a5a00; }
.zugriffe b { color: #17202a; }
footer { margin-top: 28px; color: #5b6573; font-size: 12px; }
.schmal { display: none; }
</style>
)";

std::string esc(std::string_view text) { return html_escape(text); }

// Weeks of the grid in a window narrower than NARROW_WIDTH pixels: there the
// older weeks give way, so that the columns after them stay on screen.
constexpr std::size_t NARROW_WEEKS = 13;
constexpr int NARROW_WIDTH = 1220;

// The style that hides the grid's older weeks in a narrow window ("" when
// it has no more than NARROW_WEEKS); the row's first cell is the package.
std::string narrow_style(std::size_t weeks) {
  // For 26 weeks the second bound is 1 + 26 - 13 = 14, so children 2 to 14 of each row, the 13
  // oldest weeks, are hidden. Child 1 is the package name and stays.
  if (weeks <= NARROW_WEEKS) return "";
  return "<style>\n@media (max-width: " + std::to_string(NARROW_WIDTH - 1) +
         "px) {\n.raster tr > :nth-child(n+2):nth-child(-n+" +
         std::to_string(1 + weeks - NARROW_WEEKS) +
         ") { display: none; }\n.schmal { display: block; }\n}\n</style>\n";
}

// "512 B", "12,3 KB", "4,1 MB": binary units, one decimal with a comma.
std::string size_text(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at TB, the last unit, however large the value is. 12595 bytes take no further step:
  // 12595 / 1024 is about 12.30, printed as "12,3 KB".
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

std::string status_word(std::string_view status) {
  if (status == "downloaded") return "heruntergeladen";
  if (status == "already_exists") return "schon vorhanden";
  if (status == "no_statistics") return "keine Statistik-Funktion";
  if (status == "error") return "Fehler";
  // A status without a translation is returned as it stands and not escaped; the caller does that.
  return std::string(status);
}

// "2026-12-16T06:00:01" -> "2026-12-16 06:00:01"
std::string readable_time(std::string text) {
  // Position 10 is the one just after the ten characters of the date. Shorter texts, the empty one
  // included, come back unchanged.
  if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
  return text;
}

// The result holds only digits, hyphens and " bis ", so the callers put it into markup without
// escaping.
std::string period_text(const Period& p) { return day_text(p.from) + " bis " + day_text(p.to); }

// Both ends count, so the result is at least 1 for a period from log_period(), which refuses
// reversed ones. size_chart() divides by it.
int days_of(const Period& p) { return static_cast<int>((p.to - p.from).count()) + 1; }

std::string week_label(Day monday) {
  auto [year, week] = iso_week(monday);
  return "KW " + std::to_string(week) + "/" + std::to_string(year);
}

void last_run_block(std::string& out, const OverviewRun& last) {
  const HistoryRun& run = last.run;
  out += "<section id=\"letzter-lauf\">\n<h2>Letzter Lauf</h2>\n<div class=\"panel meta\">\n";
  std::string when = readable_time(run.started_at);
  std::string ended = readable_time(run.ended_at);
  // An end on the same day is shortened to its time: "2026-12-16 06:00:01 bis 06:12:40". An end on
  // another day is shown in full, and a run without an end shows only its start.
  if (!ended.empty()) {
    when +=
        " bis " +
        (ended.substr(0, 10) == when.substr(0, 10) && ended.size() > 11 ? ended.substr(11) : ended);
  }
  out += "<b>Zeit</b><span id=\"lauf-zeit\">" + esc(when) + "</span>\n";
  out += std::string("<b>Gestartet</b><span id=\"lauf-start\">") +
         (run.scheduled_task ? "von der geplanten Aufgabe (--scheduled-task)" : "von Hand") +
         "</span>\n";

  // Everything but the three statuses named below counts as failed, an unknown status too. That is
  // wider than in collect_archive_packages(), which records a failure only for "error".
  std::size_t failed = 0, downloaded = 0, existing = 0, no_statistics = 0;
  for (const auto& p : run.packages) {
    if (p.status == "downloaded")
      ++downloaded;
    else if (p.status == "already_exists")
      ++existing;
    else if (p.status == "no_statistics")
      ++no_statistics;
    else
      ++failed;
  }
  std::string result;
  std::string level;
  // Only 0 and 2 have wording of their own; every other code, 1 included, is shown as aborted,
  // followed by the run's error text if there is one.
  if (run.exit_code == 0) {
    result = "Erfolgreich: alle Paket-Ergebnisse sind erfolgreich oder nachvollziehbar";
    level = "ok";
  } else if (run.exit_code == 2) {
    result = "Mit Fehlern: " + std::to_string(failed) + " von " +
             std::to_string(run.packages.size()) + " Paket(en) fehlgeschlagen";
    level = "error";
  } else {
    result = "Abgebrochen" + (run.error.empty() ? std::string() : ": " + run.error);
    level = "error";
  }
  out += "<b>Ergebnis</b><span id=\"lauf-ergebnis\"><span class=\"stufe " + level + "\">Exitcode " +
         std::to_string(run.exit_code) + "</span> " + esc(result) + "</span>\n";
  if (!run.packages.empty()) {
    // Counts of zero are left out; since each package falls into one of the four counters, at
    // least one part remains and the line cannot end empty.
    std::vector<std::string> parts;
    if (downloaded) parts.push_back(std::to_string(downloaded) + " heruntergeladen");
    if (existing) parts.push_back(std::to_string(existing) + " schon vorhanden");
    if (no_statistics) parts.push_back(std::to_string(no_statistics) + " ohne Statistik-Funktion");
    if (failed) parts.push_back(std::to_string(failed) + " mit Fehler");
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
    out += "<b>Pakete</b><span>" + std::to_string(run.packages.size()) + " Paket(e): " + joined +
           "</span>\n";
  }
  std::string check = last.check_overall;
  // Only the copy for display is raised to capitals. The class attribute below uses check_overall
  // unchanged, because the selectors in STYLE are lower case.
  for (char& c : check) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // Without a check result, the badge takes the grey class "leer" and says that nothing was
  // written.
  out += "<b>Morgenlauf-Pruefung</b><span id=\"lauf-pruefung\"><span class=\"stufe " +
         (check.empty() ? std::string("leer") : esc(last.check_overall)) + "\">" +
         (check.empty() ? std::string("nicht geschrieben") : esc(check)) + "</span></span>\n";
  std::vector<std::string> links;
  if (!last.report_href.empty()) {
    links.push_back("<a href=\"" + esc(last.report_href) + "\">Batch-Bericht</a>");
  }
  if (!last.log_href.empty()) {
    links.push_back("<a href=\"" + esc(last.log_href) + "\">Laufprotokoll</a>");
  }
  if (!last.check_href.empty()) {
    links.push_back("<a href=\"" + esc(last.check_href) + "\">Morgenlauf-Pruefung</a>");
  }
  if (!links.empty()) {
    std::string joined;
    for (const auto& l : links) joined += (joined.empty() ? "" : " &middot; ") + l;
    out += "<b>Dateien</b><span id=\"lauf-dateien\">" + joined + "</span>\n";
  }
  out += "</div>\n</section>\n";
}

// The days on which the scheduled task did not run, under their own heading.
void missed_run_list(std::string& out, const OverviewRun& last) {
  // No value and an empty list differ: without a value the whole section is left out, while an
  // empty list is reported as no missed run.
  if (!last.missed_runs) return;
  // Sunday comes first because c_encoding() numbers the days from Sunday = 0.
  static constexpr const char* kWeekdays[] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                              "Donnerstag", "Freitag", "Samstag"};
  out += "<section id=\"verpasste-laeufe\">\n<h2>Verpasste Aufgabenlaeufe</h2>\n";
  if (last.missed_runs->empty()) {
    out += "<p class=\"keine\">Kein verpasster Aufgabenlauf</p>\n";
  } else {
    out += "<ul class=\"luecken\">\n";
    for (const Day day : *last.missed_runs) {
      out += "<li class=\"verpasst\"><span class=\"paket\">" + day_text(day) + "</span>" +
             kWeekdays[std::chrono::weekday{day}.c_encoding()] +
             ": kein Lauf der geplanten Aufgabe</li>\n";
    }
    out += "</ul>\n";
  }
  std::string days;
  // The suffix contains double quotes and a text from task_weekdays_text(), so it is built plain
  // and escaped as a whole where it is appended.
  if (!last.task_weekdays.every_day()) {
    days = " (nur Aufgabentage: ";
    days += task_weekdays_text(last.task_weekdays);
    days += ", Einstellung \"task_weekdays\")";
  }
  out +=
      "<p class=\"hinweis\">Tage der gezeigten Wochen seit dem ersten Lauf der geplanten "
      "Aufgabe";
  out += esc(days);
  out +=
      ", an denen die Laufhistorie keinen Aufgabenlauf enthaelt (Rechner aus, Aufgabe "
      "deaktiviert, Benutzer abgemeldet); der heutige Tag zaehlt erst nach 08:30.</p>\n"
      "</section>\n";
}

void gap_list(std::string& out, const ArchiveCoverage& coverage) {
  out += "<section id=\"luecken\">\n<h2>Luecken</h2>\n";
  // The items are collected first, as only an empty result shows that the sentence for no gaps
  // applies. Packages without a dated log feed this list too.
  std::string items;
  for (const auto& p : coverage.packages) {
    for (const auto& gap : p.gaps) {
      items += "<li class=\"luecke\"><span class=\"paket\">" + esc(p.label) + "</span>Luecke " +
               period_text(gap) + " <span class=\"info\">(" + std::to_string(days_of(gap)) +
               (days_of(gap) == 1 ? " Tag" : " Tage") + ")</span></li>\n";
    }
    // A package without dated logs has no gaps, so it would otherwise go unmentioned. It stays out
    // only if its last status is "no_statistics".
    if (p.logs.empty() && p.last_status != "no_statistics") {
      items += "<li class=\"ohne\"><span class=\"paket\">" + esc(p.label) + "</span>" +
               (p.unknown.empty() ? "Noch keine Logdatei gespeichert"
                                  : "Nur Logdateien ohne Zeitraum im Namen gespeichert") +
               "</li>\n";
    }
  }
  if (items.empty()) {
    out += "<p class=\"keine\">Keine Luecken</p>\n";
  } else {
    out += "<ul class=\"luecken\">\n" + items + "</ul>\n";
  }
  out +=
      "<p class=\"hinweis\">Gezeigt wird die Zeit ab der ersten gespeicherten Logdatei jedes "
      "Pakets innerhalb der gezeigten Wochen. Tage nach der letzten Logdatei zaehlen erst als "
      "Luecke, wenn sie laenger sind als der laengste gespeicherte Zeitraum.</p>\n</section>\n";
}

const char* cell_class(CellState state) {
  switch (state) {
    case CellState::Covered:
      return "a";
    case CellState::Partial:
      return "t";
    case CellState::Missing:
      return "f";
    case CellState::Before:
      return "v";
    case CellState::Pending:
      return "o";
  }
  // Reached only by a value outside the enumeration, which is then drawn as missing.
  return "f";
}

std::string cell_title(const PackageCoverage& p, const WeekCell& cell) {
  auto [year, week] = iso_week(cell.monday);
  std::string title = "KW " + std::to_string(week) + ": ";
  switch (cell.state) {
    case CellState::Covered:
      title += "abgedeckt";
      break;
    // The total is cell.days, pending days included, so 3 covered of 7 with 2 pending reads "3 von
    // 7 Tagen" and the pending days are added after the switch.
    case CellState::Partial:
      title += "teilweise abgedeckt (" + std::to_string(cell.covered_days) + " von " +
               std::to_string(cell.days) + " Tagen)";
      break;
    case CellState::Missing:
      title += "fehlt";
      break;
    case CellState::Before:
      title += "vor der ersten Logdatei";
      break;
    case CellState::Pending:
      title += "naechste Logdatei noch nicht faellig";
      break;
  }
  if (cell.pending_days > 0 && cell.state != CellState::Pending) {
    title += ", " + std::to_string(cell.pending_days) + " Tag(e) noch nicht faellig";
  }
  // The title is escaped before the lines are joined on. Escaping the finished text would turn the
  // "&#10;" line breaks into visible characters.
  std::string text = esc(title);
  // The indices fit only the order that compute_archive_coverage() gave p.logs and p.failures;
  // sorting either list afterwards would name the wrong entries.
  for (std::size_t i : cell.logs) {
    text += "&#10;" + esc(p.logs[i].name) + " (" + size_text(p.logs[i].size) + ")";
  }
  for (std::size_t i : cell.failures) {
    const RunFailure& f = p.failures[i];
    text += "&#10;" + esc("Fehlschlag " + readable_time(f.at) + ": " + f.detail);
  }
  return text;
}

void size_chart(std::string& out, const ArchiveCoverage& coverage, const PackageCoverage& p) {
  if (p.sizes.empty()) {
    out += "<span class=\"info\">keine Logdatei mit Zeitraum</span>";
    return;
  }
  // The x axis has one unit per day. It begins with the oldest period or the first shown day,
  // whichever is earlier, and is stretched to the latest period end if that lies after the last
  // shown day, so no x falls outside the view box.
  Day start = std::min(p.sizes.front().period.from, coverage.first_day);
  Day end = coverage.last_day;
  for (const auto& s : p.sizes) end = std::max(end, s.period.to);
  const long span = static_cast<long>((end - start).count()) + 1;
  // -1 marks that no value has been seen yet; a real 0 bytes per day must remain the lowest value
  // once found.
  double highest = 0, lowest = -1;
  for (const auto& s : p.sizes) {
    const double per_day = static_cast<double>(s.size) / days_of(s.period);
    highest = std::max(highest, per_day);
    lowest = lowest < 0 ? per_day : std::min(lowest, per_day);
  }
  // One step per stored period at the height of its bytes per day, so that
  // logs of different lengths compare; neighbouring periods are joined by a
  // vertical line and a missing stretch leaves a break.
  std::string path;
  long previous_end = -1;
  for (const auto& s : p.sizes) {
    const long x1 = static_cast<long>((s.period.from - start).count());
    const long x2 = static_cast<long>((s.period.to - start).count()) + 1;
    const double per_day = static_cast<double>(s.size) / days_of(s.period);
    // y grows downwards: the highest value lands at 94 - 84 = 10, half of it at 52 and zero at 94,
    // which leaves a margin in the height of 100. If all sizes are zero, the test avoids dividing
    // by zero.
    const long y = highest > 0 ? 94 - std::lround(per_day / highest * 84.0) : 94;
    // x2 is the day after the period, so 1-7 followed by 8-14 gives 7 == 7 and the line runs on.
    // Otherwise M starts a new piece. The initial -1 never matches, because x1 is not negative, so
    // the path begins with M.
    if (x1 == previous_end) {
      path += "V" + std::to_string(y) + "H" + std::to_string(x2);
    } else {
      path += "M" + std::to_string(x1) + " " + std::to_string(y) + "H" + std::to_string(x2);
    }
    previous_end = x2;
  }
  const long shown_x = static_cast<long>((coverage.first_day - start).count());
  const long shown_w = static_cast<long>((coverage.last_day - coverage.first_day).count()) + 1;
  // Made up of numbers, dates and units alone, so it goes into the attribute and the title without
  // escaping.
  const std::string summary =
      std::to_string(p.sizes.size()) + " Zeitraeume von " + day_text(p.sizes.front().period.from) +
      " bis " + day_text(p.sizes.back().period.to) + "; pro Tag " +
      size_text(std::llround(lowest)) + " bis " + size_text(std::llround(highest));
  out += "<svg viewBox=\"0 0 " + std::to_string(span) +
         " 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" + summary +
         "\" data-zeitraeume=\"" + std::to_string(p.sizes.size()) + "\"><title>" + summary +
         "</title><rect x=\"" + std::to_string(shown_x) + "\" y=\"0\" width=\"" +
         std::to_string(shown_w) + "\" height=\"100\" fill=\"#e6f0f1\"/><path d=\"" + path +
         "\" fill=\"none\" stroke=\"#075c65\" stroke-width=\"2\" "
         "vector-effect=\"non-scaling-stroke\"/></svg>";
  out += "<span class=\"info\">max. " + size_text(std::llround(highest)) + "/Tag</span>";
}

std::string encode_path(std::string_view path);

// "+12 %" against the 7 days before; "" without figures for those.
std::string change_text(std::int64_t now, std::int64_t before, bool has_before) {
  // Tested before the division: 112 after 100 gives " (+12 %)", but growth from 0 has no
  // percentage. Negative results bring their own sign.
  if (!has_before || before == 0) return "";
  const long percent = std::lround((static_cast<double>(now) - static_cast<double>(before)) /
                                   static_cast<double>(before) * 100.0);
  return std::string(" (") + (percent > 0 ? "+" : "") + std::to_string(percent) + " %)";
}

// The package's traffic: visitors per day over the shown weeks as a small
// line, the visits (visitors per day, summed) and page views of the 7 days
// up to its newest day with figures, the link to its page. A newest day
// before the last shown day (a log not downloaded yet, a package whose logs
// stopped) is named beside the figures: they are not those of last week.
void traffic_cell(std::string& out, const ArchiveCoverage& coverage, const TrafficGlances& glances,
                  const std::string& label) {
  // The glances are looked up by folder name, not by label, so the label goes through the same
  // mapping that collect_archive_packages() uses for the folder.
  const std::string folder = safe_folder_name(label);
  auto found = glances.find(folder);
  if (found == glances.end()) {
    out += "<span class=\"info\">keine Statistik</span>";
    return;
  }
  const TrafficGlance& g = found->second;
  const long span = static_cast<long>((coverage.last_day - coverage.first_day).count()) + 1;
  std::int64_t highest = 0;
  // Taken over all days in the glance, while the loop below draws only the shown ones; a peak
  // outside the shown weeks therefore still sets the scale.
  for (const auto& [day, figures] : g.days) highest = std::max(highest, figures.first);
  std::string path;
  // With -1 here, a first day at x = 0 would count as a continuation and the path would begin with
  // L, which SVG does not allow. -2 makes the first point an M.
  long previous = -2;
  for (const auto& [day, figures] : g.days) {
    if (day < coverage.first_day || day > coverage.last_day) continue;
    const long x = static_cast<long>((day - coverage.first_day).count());
    const long y = highest > 0 ? 94 - std::lround(static_cast<double>(figures.first) /
                                                  static_cast<double>(highest) * 84.0)
                               : 94;
    // Only days that follow each other are joined; a day without figures leaves a break in the
    // line.
    path += (x == previous + 1 ? "L" : "M") + std::to_string(x) + " " + std::to_string(y);
    previous = x;
  }
  const std::string summary = "Besucher pro Tag bis " + day_text(g.newest);
  out += "<svg class=\"besucher\" viewBox=\"0 0 " + std::to_string(span) +
         " 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" + summary + "\"><title>" +
         summary + "</title><path d=\"" + path +
         "\" fill=\"none\" stroke=\"#075c65\" stroke-width=\"2\" "
         "vector-effect=\"non-scaling-stroke\"/></svg>";
  // Relative to the page, which lies in the archive root above the package folders.
  // Percent-encoding comes first, then escaping for the attribute.
  const std::string href = esc(encode_path(folder) + "/" + std::string(PACKAGE_PAGE_FILE_NAME));
  out += "<span class=\"werte\" title=\"7 Tage bis " + day_text(g.newest) +
         "; Besuche: Besucher pro Tag, summiert\"><b class=\"besucher-7\">" +
         std::to_string(g.visitors_7) + "</b> Besuche" +
         change_text(g.visitors_7, g.visitors_before, g.has_before) + "<br><b class=\"seiten-7\">" +
         std::to_string(g.page_views_7) + "</b> Seitenaufrufe" +
         change_text(g.page_views_7, g.page_views_before, g.has_before) +
         "<br><a class=\"statistik\" href=\"" + href + "\">Statistik</a>";
  if (g.newest < coverage.last_day) {
    out += " &middot; <span class=\"stand\">bis " + day_text(g.newest) + "</span>";
  }
  out += "</span>";
}

void grid(std::string& out, const ArchiveCoverage& coverage, const TrafficGlances& glances) {
  out += "<section id=\"raster\">\n<h2>Wochenraster</h2>\n";
  out +=
      "<div class=\"legende\"><span><i class=\"k a\"></i>abgedeckt</span>"
      "<span><i class=\"k t\"></i>teilweise abgedeckt</span>"
      "<span><i class=\"k f\"></i>fehlt</span>"
      "<span><i class=\"k o\"></i>noch nicht faellig</span>"
      "<span><i class=\"k v\"></i>vor der ersten Logdatei</span>"
      "<span><i class=\"k v x\"></i>Lauf mit Fehlschlag in dieser Woche</span></div>\n";
  out +=
      "<div class=\"raster-rahmen\"><table class=\"raster\">\n<thead><tr><th "
      "class=\"name\">Paket</th>";
  // One heading per shown week, in the order of p.weeks in the rows below. The hiding rule of
  // narrow_style() counts cells by position, so headings and rows need the same columns, with the
  // package name first.
  for (const Day monday : coverage.week_mondays) {
    auto [year, week] = iso_week(monday);
    out += "<th title=\"" + week_label(monday) + ": " +
           period_text({monday, monday + chr::days{6}}) + "\">" + std::to_string(week) + "</th>";
  }
  out +=
      "<th>Groesse der Logdateien</th><th title=\"Besuche (Besucher pro Tag, summiert) und "
      "Seitenaufrufe der 7 Tage bis zum neuesten Tag mit Zahlen\">Zugriffe (letzte 7 Tage)</th>"
      "</tr></thead>\n<tbody>\n";
  for (const auto& p : coverage.packages) {
    out += "<tr><th class=\"name\" scope=\"row\"><span class=\"paket\" title=\"" + esc(p.label) +
           "\">" + esc(p.label) + "</span>";
    // Two short lines at most beside the cells; the details are in titles.
    std::string info;
    std::string info_title;
    if (!p.logs.empty()) {
      // The logs are sorted by the start of their period, so the last one need not end last. The
      // newest is therefore the one with the latest end, and among equal ends the one with the
      // greatest name.
      const DatedLog& newest =
          *std::max_element(p.logs.begin(), p.logs.end(), [](const DatedLog& a, const DatedLog& b) {
            return a.period.to < b.period.to || (a.period.to == b.period.to && a.name < b.name);
          });
      info = std::to_string(p.logs.size()) + " Logdatei(en), " +
             day_text(p.logs.front().period.from) + " bis " + day_text(newest.period.to);
      info_title = "Neueste: " + esc(newest.name) + " (" + size_text(newest.size) + ")";
    } else {
      info = "Keine Logdatei mit Zeitraum";
    }
    // info is already markup at this point, with an entity in it, so the status is escaped here
    // and info is appended unescaped below.
    if (!p.last_status.empty())
      info += " &middot; Letzter Lauf: " + esc(status_word(p.last_status));
    out += "<span class=\"info\"" +
           (info_title.empty() ? std::string() : " title=\"" + info_title + "\"") + ">" + info +
           "</span>";
    if (!p.unknown.empty()) {
      std::string names;
      for (const auto& f : p.unknown) {
        names += (names.empty() ? "" : ", ") + esc(f.name) + " (" + size_text(f.size) + ")";
      }
      out +=
          "<span class=\"unbekannt\" title=\"" + names + "\">Ohne Zeitraum: " + names + "</span>";
    }
    if (!p.failures.empty()) {
      const std::string last =
          esc(readable_time(p.failures.front().at) + ": " + p.failures.front().detail);
      out += "<span class=\"fehler\" title=\"" + last + "\">" + std::to_string(p.failures.size()) +
             (p.failures.size() == 1 ? " Fehlschlag" : " Fehlschlaege") + ", zuletzt " + last +
             "</span>";
    }
    out += "</th>";
    for (const auto& cell : p.weeks) {
      out += "<td class=\"k ";
      out += cell_class(cell.state);
      // The failure dot is added to the colour of the state, so a covered week can carry it too.
      if (!cell.failures.empty()) out += " x";
      out += "\" title=\"" + cell_title(p, cell) + "\"></td>";
    }
    out += "<td class=\"verlauf\">";
    size_chart(out, coverage, p);
    out += "</td><td class=\"zugriffe\">";
    traffic_cell(out, coverage, glances, p.label);
    out += "</td></tr>\n";
  }
  out += "</tbody></table></div>\n";
  // The same condition as in narrow_style(): the sentence appears only if there are weeks to hide.
  if (coverage.week_mondays.size() > NARROW_WEEKS) {
    out += "<p class=\"hinweis schmal\">Im schmalen Fenster zeigt das Raster nur die letzten " +
           std::to_string(NARROW_WEEKS) + " Wochen.</p>\n";
  }
  out +=
      "<p class=\"hinweis\">Zugriffe: Besuche sind die Besucher jedes Tages, ueber 7 Tage "
      "summiert (wer an drei Tagen kommt, zaehlt dreimal). Die 7 Tage enden mit dem neuesten Tag "
      "mit Zahlen; liegt er vor gestern, steht sein Datum daneben.</p>\n</section>\n";
}

// Percent-encoding of a path for an address: everything but unreserved
// characters and "/" (":" too after a drive letter).
std::string encode_path(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Goes byte by byte over UTF-8, so "ü" becomes "%C3%BC" and a blank "%20". The bytes must be
  // unsigned: with a negative char, the shift would index outside the digit table.
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == '/' || c == ':') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string generic_utf8(const fs::path& path) {
  std::string text = platform::path_to_utf8(path);
  // Links need forward slashes; a backslash left in place would be encoded as %5C.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The files of `folder` (as far as it can be read; a folder that cannot be
// read at all has none here).
void list_files(const fs::path& folder, std::vector<StoredFile>& files) {
  std::string reason;
  for (const auto& entry : platform::try_list_folder_entries(folder, reason)) {
    if (!entry.info.is_file()) continue;
    const std::string name = platform::path_to_utf8(entry.path.filename());
    // Hidden files, the tools' own files (a manifest) and what a download
    // or a write left unfinished are no logs.
    if (name.empty() || name[0] == '.' || name.rfind("olvara_", 0) == 0 ||
        core::is_temporary_name(name)) {
      continue;
    }
    files.push_back({name, static_cast<std::int64_t>(entry.info.size)});
  }
}

// Decides only whether a folder gets a row, and ignores case. log_period() is stricter, so a file
// named "ACCESS_LOG_..." brings its folder in but is listed without a period.
bool starts_with_access_log(const std::string& name) {
  if (name.size() < 10) return false;
  std::string head = name.substr(0, 10);
  for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return head == "access_log";
}

}  // namespace

std::string page_href(const fs::path& root, const fs::path& target) {
  const fs::path relative = target.lexically_normal().lexically_relative(root.lexically_normal());
  const std::string text = generic_utf8(relative);
  // lexically_relative() gives an empty path when there is no relative way, for example between
  // two drives. That and anything leading out of root take the absolute form below.
  if (!relative.empty() && text.rfind("..", 0) != 0 && !relative.has_root_name() &&
      !relative.has_root_directory()) {
    return encode_path(text);
  }
  std::string absolute = generic_utf8(target);
  return "file://" + std::string(absolute.rfind('/', 0) == 0 ? "" : "/") + encode_path(absolute);
}

std::string render_archive_overview(const ArchiveCoverage& coverage, const OverviewRun& last_run,
                                    std::string_view created_at, const TrafficGlances& glances) {
  std::string out;
  out.reserve(4096 + coverage.packages.size() * 4096);
  out +=
      "<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>OLVARA Archivuebersicht</title>\n";
  out += STYLE;
  // Must follow STYLE: its .schmal rule has the same weight as the hiding one there, so the later
  // one wins.
  out += narrow_style(coverage.week_mondays.size());
  out += "</head>\n<body>\n<main>\n<h1>OLVARA Archivuebersicht</h1>\n";
  out += "<p class=\"sub\">Erzeugt: " + esc(created_at) +
         " &middot; Gezeigte Wochen: " + week_label(coverage.first_day) + " bis " +
         week_label(coverage.last_day) + " (" +
         period_text({coverage.first_day, coverage.last_day}) + ")</p>\n";

  std::size_t gaps = 0, failures = 0, missing_weeks = 0;
  for (const auto& p : coverage.packages) {
    gaps += p.gaps.size();
    failures += p.failures.size();
    for (const auto& w : p.weeks) missing_weeks += w.state == CellState::Missing;
  }
  out += "<div class=\"zahlen\"><div class=\"zahl\"><b id=\"zahl-pakete\">" +
         std::to_string(coverage.packages.size()) +
         "</b>Pakete</div><div class=\"zahl\"><b id=\"zahl-luecken\">" + std::to_string(gaps) +
         "</b>Luecken</div><div class=\"zahl\"><b>" + std::to_string(missing_weeks) +
         "</b>Wochen ohne Logdatei</div><div class=\"zahl\"><b>" + std::to_string(failures) +
         "</b>Fehlschlaege in den gezeigten Wochen</div></div>\n";

  last_run_block(out, last_run);
  missed_run_list(out, last_run);
  gap_list(out, coverage);
  grid(out, coverage, glances);
  out +=
      "<footer>Geschrieben vom OLVARA Log Batch nach jedem Lauf; die Wochen zeigen, welche Tage "
      "die Logdateien in den Paketordnern abdecken. Zeitraeume stammen aus den Dateinamen "
      "access_log_JJJJMMTT-JJJJMMTT.gz.</footer>\n</main>\n</body>\n</html>\n";
  return out;
}

namespace {

// Whether `history` holds `run`: its own line is among the newest, but a run
// that overlapped it may have added its line after it.
bool holds_run(const std::vector<HistoryRun>& history, const HistoryRun& run) {
  return std::find(history.rbegin(), history.rend(), run) != history.rend();
}

}  // namespace

// The order of the rows is the order on the page: packages of the last run first, then those of
// older runs from the newest back, then folders known only from disk. The failures are attached
// once all rows exist, because an aborted run is noted on every one of them.
std::vector<PackageFiles> collect_archive_packages(const fs::path& root,
                                                   const std::vector<HistoryRun>& history,
                                                   const HistoryRun& last_run) {
  std::vector<PackageFiles> packages;
  std::set<std::string> labels;   // labels seen, in any run
  std::set<std::string> folders;  // folder names already taken by a row
  auto add = [&](const std::string& label) {
    // insert() reports whether the entry is new. Two labels that map to the same folder share one
    // row under the label seen first; otherwise its files would be counted twice.
    if (!labels.insert(label).second) return;
    const std::string folder = safe_folder_name(label);
    if (!folders.insert(folder).second) return;
    PackageFiles p;
    p.label = label;
    list_files(root / platform::path_from_utf8(folder), p.files);
    packages.push_back(std::move(p));
  };
  for (const auto& p : last_run.packages) add(p.package);
  for (auto run = history.rbegin(); run != history.rend(); ++run) {
    for (const auto& p : run->packages) add(p.package);
  }
  std::vector<std::string> others;
  std::string reason;
  for (const auto& folder : platform::try_list_folder_entries(root, reason)) {
    if (!folder.info.is_folder()) continue;
    const std::string name = platform::path_to_utf8(folder.path.filename());
    if (folders.count(name)) continue;
    std::string folder_reason;
    for (const auto& file : platform::try_list_folder_entries(folder.path, folder_reason)) {
      const std::string file_name = platform::path_to_utf8(file.path.filename());
      // One log file is enough for a row, so the search of this folder ends there. Folders without
      // any are passed over.
      if (starts_with_access_log(file_name) && !core::is_temporary_name(file_name)) {
        others.push_back(name);
        break;
      }
    }
  }
  // Sorted so that the rows do not depend on the order in which the folders are listed.
  std::sort(others.begin(), others.end());
  for (const auto& name : others) add(name);

  // Failures: every run in the history (the last run once).
  std::map<std::string, std::size_t> row_of;  // folder name -> row
  // Keyed by folder so that results recorded under another label for the same folder reach its
  // row.
  for (std::size_t i = 0; i < packages.size(); ++i) row_of[safe_folder_name(packages[i].label)] = i;
  std::vector<const HistoryRun*> runs;
  for (const auto& run : history) runs.push_back(&run);
  // The pointers avoid copying the runs and stay valid since history and last_run outlive this
  // function. Adding the last run only when it is missing keeps its failures from being counted
  // twice.
  if (!holds_run(history, last_run)) runs.push_back(&last_run);
  for (const HistoryRun* run : runs) {
    // Without package results there is no telling which package was affected, so the failure goes
    // to every row, those found only as folders included.
    if (run->packages.empty() && run->exit_code == 1) {
      const std::string detail =
          "Lauf abgebrochen" + (run->error.empty() ? std::string() : ": " + run->error);
      for (auto& p : packages) p.failures.push_back({run->started_at, detail});
      continue;
    }
    for (const auto& result : run->packages) {
      if (result.status != "error") continue;
      auto row = row_of.find(safe_folder_name(result.package));
      if (row != row_of.end()) {
        packages[row->second].failures.push_back({run->started_at, result.detail});
      }
    }
  }
  // If two labels of the run share a folder, the status of the later one stays.
  for (const auto& result : last_run.packages) {
    auto row = row_of.find(safe_folder_name(result.package));
    if (row != row_of.end()) packages[row->second].last_status = result.status;
  }
  return packages;
}

namespace {

// The page's "today": the day the last run ended, else the day it is.
Day overview_today(const HistoryRun& last_run) {
  return day_of(last_run.ended_at).value_or(*day_of(core::iso_local(core::now())));
}

}  // namespace

std::string overview_history_since(const HistoryRun& last_run) {
  // Rests on the same day and the same default number of weeks as the coverage in
  // write_archive_overview(), so both begin with the same first day. That holds as long as the
  // run's end is a valid date; otherwise each takes the current day at its own call.
  return day_text(first_shown_day(overview_today(last_run)));
}

fs::path write_archive_overview(const fs::path& root, const std::vector<HistoryRun>& history,
                                const OverviewRun& last_run) {
  const std::vector<PackageFiles> packages = collect_archive_packages(root, history, last_run.run);
  const Day today = overview_today(last_run.run);
  const ArchiveCoverage coverage = compute_archive_coverage(packages, today);
  OverviewRun shown = last_run;
  // What the missed days need of each run, without its packages: a copy of
  // the whole history would double the step's memory for a large account.
  std::vector<HistoryRun> starts;
  starts.reserve(history.size() + 1);
  auto add_start = [&starts](const HistoryRun& run) {
    HistoryRun start;
    start.started_at = run.started_at;
    start.scheduled_task = run.scheduled_task;
    starts.push_back(std::move(start));
  };
  for (const auto& run : history) add_start(run);
  // Without this the search for missed days would not know of the last run when the history lacks
  // its line.
  if (!holds_run(history, last_run.run)) add_start(last_run.run);
  // The end of the range follows the same rule as overview_today(): the run's end if it starts
  // with a date, otherwise the current time.
  shown.missed_runs = missed_run_days(
      starts, coverage.first_day,
      day_of(last_run.run.ended_at) ? last_run.run.ended_at : core::iso_local(core::now()),
      day_of(last_run.first_scheduled_start), last_run.task_weekdays);
  const fs::path page = root / ARCHIVE_OVERVIEW_FILE_NAME;
  // A temporary name of its own: a run that overlaps this one may write the
  // page too, and must neither truncate nor delete this run's temporary file.
  core::write_file_atomically(
      page,
      render_archive_overview(coverage, shown, core::readable_local(core::now()),
                              read_traffic_glances(root)),
      core::unique_temporary_path(page));
  return page;
}

}  // namespace olvara::batch
