// Archive coverage from the package folders' file names: the week states,
// the gaps and the size points, computed without any file; and the page's
// text rules (escaping, links, nothing loaded from elsewhere).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/archive_overview.hpp"
#include "batch/archive_overview_page.hpp"
#include "platform/file_tree.hpp"
#include "tests/support/files.hpp"

using namespace olvara::batch;
namespace chr = std::chrono;
using olvara::test::contains;

namespace {

Day day(int y, unsigned m, unsigned d) { return Day{chr::year{y} / m / d}; }

std::vector<StoredFile> files_named(const std::vector<std::string>& names) {
  std::vector<StoredFile> files;
  std::int64_t size = 7000;
  for (const auto& n : names) files.push_back({n, size += 700});
  return files;
}

// One letter per week: a covered, t partly, f missing, v before the first
// log, o not due yet.
std::string cells(const PackageCoverage& p) {
  std::string out;
  for (const auto& w : p.weeks) {
    switch (w.state) {
      case CellState::Covered:
        out += 'a';
        break;
      case CellState::Partial:
        out += 't';
        break;
      case CellState::Missing:
        out += 'f';
        break;
      case CellState::Before:
        out += 'v';
        break;
      case CellState::Pending:
        out += 'o';
        break;
    }
  }
  return out;
}

std::vector<std::string> gaps(const PackageCoverage& p) {
  std::vector<std::string> out;
  for (const auto& g : p.gaps) out.push_back(day_text(g.from) + " bis " + day_text(g.to));
  return out;
}

}  // namespace

TEST(ArchiveOverview, PeriodComesFromTheDownloadNameOnly) {
  struct Case {
    const char* name;
    const char* period;  // "" when the name has no period
  } cases[] = {
      {"access_log_20240301-20240307.gz", "2024-03-01 2024-03-07"},
      {"access_log_20251229-20260104.gz", "2025-12-29 2026-01-04"},  // across the year's end
      {"access_log_20240301-20240307 (2).gz", "2024-03-01 2024-03-07"},
      {"access_log_20240301-20240307-1765432100.gz", "2024-03-01 2024-03-07"},
      {"access_log_20240229-20240229.gz", "2024-02-29 2024-02-29"},
      {"access_log.gz", ""},
      {"access_log (1).gz", ""},
      {"access_log_20230229-20230301.gz", ""},  // no 29 February in 2023
      {"access_log_20240307-20240301.gz", ""},  // ends before it begins
      {"access_log_2024030-20240307.gz", ""},
      {"access_log_20240301-20240307 (x).gz", ""},
      {"access_log_20240301-20240307.log", ""},
      {"ACCESS_LOG_20240301-20240307.gz", ""},
  };
  for (const auto& c : cases) {
    auto period = log_period(c.name);
    std::string text = period ? day_text(period->from) + " " + day_text(period->to) : "";
    EXPECT_EQ(text, c.period) << c.name;
  }
  EXPECT_EQ(iso_week(day(2026, 12, 28)), std::make_pair(2026, 53));
  EXPECT_EQ(iso_week(day(2027, 1, 3)), std::make_pair(2026, 53));
  EXPECT_EQ(iso_week(day(2027, 1, 4)), std::make_pair(2027, 1));
  EXPECT_EQ(iso_week(day(2025, 12, 29)), std::make_pair(2026, 1));
}

TEST(ArchiveOverview, CoverageCases) {
  // Today is Wednesday 2026-12-16 unless a case says otherwise: four weeks
  // shown, from Monday 2026-11-23 to Tuesday 2026-12-15.
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string cells;
    std::vector<std::string> gaps;
    std::size_t unknown = 0;
    std::size_t size_points = 0;
    Day today = day(2026, 12, 16);
    int weeks = 4;
  } cases[] = {
      {"weekly logs up to last Sunday: the two days since are not due yet",
       {"access_log_20261123-20261129.gz", "access_log_20261130-20261206.gz",
        "access_log_20261207-20261213.gz"},
       "aaao",
       {},
       0,
       3},
      {"one week missing in the middle",
       {"access_log_20261123-20261129.gz", "access_log_20261207-20261213.gz"},
       "afao",
       {"2026-11-30 bis 2026-12-06"},
       0,
       2},
      {"partly covered week",
       {"access_log_20261123-20261126.gz", "access_log_20261130-20261213.gz"},
       "taao",
       {"2026-11-27 bis 2026-11-29"},
       0,
       2},
      {"gaps newest first",
       {"access_log_20261123-20261124.gz", "access_log_20261201-20261202.gz",
        "access_log_20261210-20261211.gz"},
       "tttf",
       {"2026-12-12 bis 2026-12-15", "2026-12-03 bis 2026-12-09", "2026-11-25 bis 2026-11-30"},
       0,
       3},
      {"overlapping periods, a duplicate and a second copy cover once",
       {"access_log_20261120-20261203.gz", "access_log_20261201-20261213.gz",
        "access_log_20261201-20261213 (2).gz", "access_log_20261201-20261213-1765432100.gz"},
       "aaao",
       {},
       0,
       2},
      {"last log long ago: the whole rest of the shown weeks is one gap",
       {"access_log_20261109-20261115.gz"},
       "ffff",
       {"2026-11-23 bis 2026-12-15"},
       0,
       1},
      {"first log within the shown weeks: earlier weeks are before it",
       {"access_log_20261202-20261213.gz"},
       "vaao",
       {},
       0,
       1},
      {"across the year's end",
       {"access_log_20261221-20261227.gz", "access_log_20261228-20270103.gz"},
       "aao",
       {},
       0,
       2,
       day(2027, 1, 6),
       3},
      {"names without a period are listed, not placed",
       {"access_log.gz", "access_log_20230229-20230301.gz", "notizen.txt"},
       "vvvv",
       {},
       3,
       0},
      {"no logs at all", {}, "vvvv", {}, 0, 0},
      {"today is Monday: the last shown week is the one before",
       {"access_log_20261130-20261206.gz", "access_log_20261207-20261213.gz"},
       "vvaa",
       {},
       0,
       2,
       day(2026, 12, 14),
       4},
  };
  for (const auto& c : cases) {
    PackageFiles input{"Paket", files_named(c.files), {}, ""};
    ArchiveCoverage coverage = compute_archive_coverage({input}, c.today, c.weeks);
    ASSERT_EQ(coverage.packages.size(), 1u);
    const PackageCoverage& p = coverage.packages[0];
    EXPECT_EQ(cells(p), c.cells) << c.what;
    EXPECT_EQ(gaps(p), c.gaps) << c.what;
    EXPECT_EQ(p.unknown.size(), c.unknown) << c.what;
    EXPECT_EQ(p.sizes.size(), c.size_points) << c.what;
  }
}

TEST(ArchiveOverview, CellsNameTheirLogsAndFailures) {
  PackageFiles input{
      "Paket",
      files_named({"access_log_20261201-20261213.gz", "access_log_20261201-20261213 (2).gz"}),
      {{"2026-12-08T06:00:01", "Direkter Download fehlgeschlagen: weg"},
       {"2026-12-16T06:00:01", "Logfiles-Link nicht gefunden."},
       {"2026-01-05T06:00:01", "zu alt"}},
      "error"};
  ArchiveCoverage coverage = compute_archive_coverage({input}, day(2026, 12, 16), 4);
  const PackageCoverage& p = coverage.packages[0];
  // The run of the failure two weeks back and today's run (after the last
  // shown day, so in the last week); the one from January lies before.
  ASSERT_EQ(p.failures.size(), 2u);
  EXPECT_EQ(p.failures[0].detail, "Logfiles-Link nicht gefunden.");
  EXPECT_EQ(p.weeks[2].failures, std::vector<std::size_t>{1});
  EXPECT_EQ(p.weeks[3].failures, std::vector<std::size_t>{0});
  // Both copies are named in the weeks they touch; the chart has the larger.
  EXPECT_EQ(p.weeks[1].logs.size(), 2u);
  EXPECT_EQ(p.weeks[0].logs.size(), 0u);
  ASSERT_EQ(p.sizes.size(), 1u);
  EXPECT_EQ(p.sizes[0].size, 8400);
  EXPECT_EQ(p.weeks[1].covered_days, 6);  // Tuesday to Sunday from the first log on
  EXPECT_EQ(p.weeks[1].days, 6);
  // Runs before the first shown day add nothing: the page's history starts there.
  EXPECT_EQ(first_shown_day(day(2026, 12, 16), 4), coverage.first_day);
  HistoryRun last;
  last.ended_at = "2026-12-16T06:41:12";
  EXPECT_EQ(overview_history_since(last), "2026-06-22");  // 26 weeks
}

TEST(ArchiveOverview, PageEscapesNamesAndLoadsNothingFromElsewhere) {
  PackageFiles input{"<b>Paket</b> & \"Co\"",
                     files_named({"access_log_20261123-20261129.gz", "<img src=x>.gz"}),
                     {{"2026-12-08T06:00:01", "<script>alert(1)</script>"}},
                     "error"};
  ArchiveCoverage coverage = compute_archive_coverage({input}, day(2026, 12, 16), 4);
  OverviewRun last;
  last.run.started_at = "2026-12-16T06:00:01";
  last.run.ended_at = "2026-12-16T06:02:30";
  last.run.exit_code = 2;
  last.run.packages = {{input.label, "error", "<i>kaputt</i>", "", std::nullopt}};
  last.check_overall = "error";
  last.report_href = "olvara_batch_report.txt";
  const std::string page = render_archive_overview(coverage, last, "2026-12-16 06:02:30");
  EXPECT_TRUE(contains(page, "&lt;b&gt;Paket&lt;/b&gt; &amp; &quot;Co&quot;"));
  EXPECT_TRUE(contains(page, "&lt;img src=x&gt;.gz"));
  EXPECT_TRUE(contains(page, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_FALSE(contains(page, "<b>Paket</b>"));
  EXPECT_FALSE(contains(page, "<script"));
  EXPECT_FALSE(contains(page, "<img"));
  EXPECT_FALSE(contains(page, "http:"));
  EXPECT_FALSE(contains(page, "https:"));
  EXPECT_FALSE(contains(page, "url("));
  EXPECT_TRUE(contains(page, "Luecke 2026-11-30 bis 2026-12-15"));
  EXPECT_TRUE(contains(page, "<a href=\"olvara_batch_report.txt\">"));

  ArchiveCoverage clean = compute_archive_coverage(
      {{"Paket", files_named({"access_log_20261123-20261213.gz"}), {}, "downloaded"}},
      day(2026, 12, 16), 4);
  EXPECT_TRUE(contains(render_archive_overview(clean, last, "x"), "Keine Luecken"));
}

// The traffic of the last 7 days with figures: the visitors of each day
// summed are called visits, and figures that end before yesterday say when.
TEST(ArchiveOverview, TrafficFiguresAreVisitsAndNameAnOldNewestDay) {
  const ArchiveCoverage coverage = compute_archive_coverage(
      {{"Paket", files_named({"access_log_20261123-20261213.gz"}), {}, "downloaded"}},
      day(2026, 12, 16), 4);
  OverviewRun last;
  last.run.started_at = "2026-12-16T06:00:01";
  last.run.ended_at = "2026-12-16T06:02:30";
  struct Case {
    Day newest;
    const char* shown;  // the date beside the figures, "" none
  };
  for (const Case& c : {Case{day(2026, 12, 15), ""}, Case{day(2026, 12, 13), "2026-12-13"},
                        Case{day(2026, 9, 13), "2026-09-13"}}) {
    TrafficGlance glance;
    glance.newest = c.newest;
    glance.visitors_7 = 70;  // the same 10 people on 7 days
    glance.page_views_7 = 140;
    glance.days = {{c.newest, {10, 20}}};
    const std::string page = render_archive_overview(coverage, last, "x", {{"Paket", glance}});
    const std::string cell = page.substr(page.find("<td class=\"zugriffe\">"));
    EXPECT_TRUE(contains(cell, "<b class=\"besucher-7\">70</b> Besuche<br>")) << cell;
    EXPECT_FALSE(contains(cell, "Besucher<br>")) << cell;
    if (*c.shown) {
      EXPECT_TRUE(contains(cell, std::string("<span class=\"stand\">bis ") + c.shown + "</span>"))
          << cell;
    } else {
      EXPECT_FALSE(contains(cell, "class=\"stand\"")) << cell;
    }
  }
}

TEST(ArchiveOverview, LinksAreRelativeBelowTheRootFolder) {
  const std::filesystem::path root = "/daten/OLVARA Logs";
  EXPECT_EQ(page_href(root, root / "olvara_batch_run.log"), "olvara_batch_run.log");
  EXPECT_EQ(page_href(root, root / "protokolle" / "lauf ä.log"), "protokolle/lauf%20%C3%A4.log");
  EXPECT_EQ(page_href(root, "/var/log/olvara run.log"), "file:///var/log/olvara%20run.log");
}

// The days on which the daily task did not run: under their own heading,
// newest first, worked out from the runs the page is given and the last one.
TEST(ArchiveOverview, PageListsTheMissedScheduledRunsNewestFirst) {
  const std::filesystem::path root = olvara::platform::create_temp_folder("olvara-overview");
  auto run = [](const char* started, const char* ended, bool scheduled) {
    HistoryRun r;
    r.started_at = started;
    r.ended_at = ended;
    r.scheduled_task = scheduled;
    return r;
  };
  const std::vector<HistoryRun> history = {
      run("2026-12-10T06:00:01", "2026-12-10T06:03:00", true),
      run("2026-12-12T06:00:01", "2026-12-12T06:03:00", true),
      run("2026-12-13T15:00:00", "2026-12-13T15:02:00", false),  // by hand
  };
  OverviewRun last;
  last.run = run("2026-12-15T08:40:00", "2026-12-15T08:44:00", true);
  const std::string page = olvara::test::read_file(write_archive_overview(root, history, last));
  const std::size_t heading = page.find("<h2>Verpasste Aufgabenlaeufe</h2>");
  ASSERT_NE(heading, std::string::npos);
  const std::size_t d14 = page.find("2026-12-14</span>Montag", heading);
  const std::size_t d13 = page.find("2026-12-13</span>Sonntag", heading);
  const std::size_t d11 = page.find("2026-12-11</span>Donnerstag", heading);
  EXPECT_TRUE(d14 != std::string::npos && d13 > d14 && d11 > d13) << page.substr(heading, 900);
  EXPECT_EQ(page.find("2026-12-12</span>", heading), std::string::npos) << "the task ran then";
  EXPECT_LT(heading, page.find("<h2>Luecken</h2>"));

  // Before the first run of the task nobody can miss one: no section.
  last.run.scheduled_task = false;
  EXPECT_FALSE(contains(olvara::test::read_file(write_archive_overview(root, {}, last)),
                        "Verpasste Aufgabenlaeufe"));

  // The task last ran long before the shown weeks, the batch was run by
  // hand since: every shown day is missed, from the first one on; with the
  // task on Monday to Friday only those days.
  last.first_scheduled_start = "2025-11-03T06:00:00";
  const std::vector<HistoryRun> by_hand = {history[2]};
  std::string missed = olvara::test::read_file(write_archive_overview(root, by_hand, last));
  const Day first_shown = first_shown_day(Day{std::chrono::year{2026} / 12 / 15});
  ASSERT_EQ(day_text(first_shown), "2026-06-22");
  EXPECT_TRUE(contains(missed, "2026-06-22</span>Montag")) << "the first shown day";
  EXPECT_TRUE(contains(missed, "2026-12-13</span>Sonntag")) << "a run by hand is no task run";
  EXPECT_TRUE(contains(missed, "2026-12-15</span>Dienstag")) << "today, after 08:30";
  std::size_t days = 0;
  for (std::size_t at = missed.find("<li class=\"verpasst\">"); at != std::string::npos;
       at = missed.find("<li class=\"verpasst\">", at + 1)) {
    ++days;
  }
  EXPECT_EQ(days, 177u) << "2026-06-22 to 2026-12-15";
  last.task_weekdays.due = {false, true, true, true, true, true, false};
  missed = olvara::test::read_file(write_archive_overview(root, by_hand, last));
  EXPECT_TRUE(contains(missed, "2026-06-22</span>Montag"));
  EXPECT_FALSE(contains(missed, "2026-12-13</span>Sonntag"));
  EXPECT_FALSE(contains(missed, "</span>Samstag"));
  EXPECT_TRUE(contains(missed,
                       "(nur Aufgabentage: Mo, Di, Mi, Do, Fr, Einstellung "
                       "&quot;task_weekdays&quot;)"))
      << missed.substr(missed.find("Verpasste Aufgabenlaeufe"), 400);
  olvara::platform::remove_tree(root);
}

// What a killed download or write leaves in a package folder is no log: it
// is not listed, and a folder holding only such a file is no package row.
TEST(ArchiveOverview, UnfinishedDownloadsAreNoLogsAndNoPackages) {
  const std::filesystem::path root = olvara::platform::create_temp_folder("olvara-overview");
  olvara::test::write_file(root / "Paket" / "access_log_20261207-20261213.gz", "x");
  olvara::test::write_file(root / "Paket" / "access_log_20261214-20261220.gz.part-3f9a01c2b4d5",
                           "x");
  olvara::test::write_file(root / "Paket" / "access_log_20261214-20261220.gz.1a2b3c4d.tmp", "x");
  olvara::test::write_file(root / "Rest" / "access_log_20261214-20261220.gz.part-3f9a01c2b4d5",
                           "x");
  HistoryRun last;
  last.started_at = "2026-12-16T06:00:01";
  last.ended_at = "2026-12-16T06:02:30";
  const std::vector<PackageFiles> packages = collect_archive_packages(root, {}, last);
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].label, "Paket");
  ASSERT_EQ(packages[0].files.size(), 1u);
  EXPECT_EQ(packages[0].files[0].name, "access_log_20261207-20261213.gz");
  olvara::platform::remove_tree(root);
}
