// The statistics step over package folders: each log summarised once, again
// when it changed, the statistics file rebuilt when damaged or cut; a day
// found in two copies counted once, a day split across two logs counted
// whole; days far outside a log's period left out; a download's temporary
// file no log; nothing of a client's address, user name, query or user
// agent in any file the step writes; "--statistik FILE...".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/archive_overview_page.hpp"
#include "batch/entry.hpp"
#include "batch/run_log.hpp"
#include "batch/run_loop.hpp"
#include "batch/traffic_statistics.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gzip.hpp"

namespace fs = std::filesystem;
namespace chr = std::chrono;
using namespace olvara;
using namespace olvara::batch;
using olvara::test::contains;
using olvara::test::read_file;
using olvara::test::write_file;

namespace {

const std::string LABEL = "OLVARA Hosting Basic [41000001]";
const std::string AGENT =
    "Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/122.0 Safari/537.36";

Day day(int y, unsigned m, unsigned d) { return Day{chr::year{y} / m / d}; }

// `per_day` requests on each day of [from, to] from `visitors` addresses.
std::string log_text(Day from, Day to, int per_day, int visitors = 5) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string out;
  for (Day d = from; d <= to; d += chr::days{1}) {
    const chr::year_month_day ymd{d};
    char date[32];
    std::snprintf(date, sizeof date, "%02u/%s/%04d", static_cast<unsigned>(ymd.day()),
                  months[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()));
    for (int i = 0; i < per_day; ++i) {
      out += "192.0.2." + std::to_string(i % visitors + 1) + " - - [" + date + ":" +
             (i % 24 < 10 ? "0" : "") + std::to_string(i % 24) + ":00:00 +0100] \"GET /seite" +
             std::to_string(i % 3) + " HTTP/1.1\" 200 100 \"-\" \"" + AGENT + "\"\n";
    }
  }
  return out;
}

std::string log_name(Day from, Day to) {
  auto compact = [](Day d) {
    std::string t = day_text(d);
    return t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2);
  };
  return "access_log_" + compact(from) + "-" + compact(to) + ".gz";
}

// The text of a package page from `from` up to the next tag ("-" when the
// page does not hold it).
std::string page_text(const std::string& page, const std::string& from) {
  const auto at = page.find(from);
  return at == std::string::npos ? "-" : page.substr(at, page.find('<', at + 1) - at);
}

class TrafficStatistics : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::create_temp_folder("olvara-statistik");
    folder_ = root_ / platform::path_from_utf8(safe_folder_name(LABEL));
  }
  void TearDown() override {
    core::set_clock({});
    LOG_PATH.clear();
    platform::remove_tree(root_);
  }
  fs::path add_log(Day from, Day to, int per_day, int visitors = 5) {
    const fs::path path = folder_ / log_name(from, to);
    write_file(path, test::gzip(log_text(from, to, per_day, visitors)));
    return path;
  }
  StatisticsStepResult step() { return run_statistics_step(root_, {LABEL}); }
  Json stored() { return Json::parse(read_file(folder_ / STATISTICS_FILE_NAME)); }

  fs::path root_;
  fs::path folder_;
};

}  // namespace

TEST_F(TrafficStatistics, EachLogIsSummarisedOnceAndAgainWhenItChanges) {
  add_log(day(2024, 3, 4), day(2024, 3, 10), 20);
  const fs::path second = add_log(day(2024, 3, 11), day(2024, 3, 17), 30);
  StatisticsStepResult first = step();
  EXPECT_EQ(first.new_summaries, 2);
  EXPECT_EQ(first.pages, 1);
  EXPECT_TRUE(first.log_lines.empty());
  const std::string text = read_file(folder_ / STATISTICS_FILE_NAME);
  Json file = Json::parse(text);
  ASSERT_EQ(file["logs"].size(), 2u);
  EXPECT_EQ(file["logs"][0]["file"], "access_log_20240304-20240310.gz");
  EXPECT_EQ(file["logs"][1]["days"][0]["requests"], 30);
  EXPECT_EQ(file["days"].size(), 14u);
  EXPECT_EQ(file["glance"]["newest"], "2024-03-17");
  ASSERT_TRUE(first.glances.count(safe_folder_name(LABEL)));
  EXPECT_EQ(first.glances[safe_folder_name(LABEL)].visitors_7, 35);
  EXPECT_EQ(first.glances[safe_folder_name(LABEL)].visitors_before, 35);
  EXPECT_TRUE(fs::exists(folder_ / PACKAGE_PAGE_FILE_NAME));
  EXPECT_TRUE(fs::exists(folder_ / PACKAGE_CSV_FILE_NAME));

  // Nothing new: nothing read, nothing written.
  StatisticsStepResult again = step();
  EXPECT_EQ(again.new_summaries, 0);
  EXPECT_EQ(again.pages, 0);
  EXPECT_EQ(read_file(folder_ / STATISTICS_FILE_NAME), text);
  EXPECT_EQ(again.glances.size(), 1u) << "the glance comes from the file";

  // A log stored anew with other content is summarised again.
  write_file(second, test::gzip(log_text(day(2024, 3, 11), day(2024, 3, 17), 40)));
  EXPECT_EQ(step().new_summaries, 1);
  EXPECT_EQ(stored()["logs"][1]["days"][0]["requests"], 40);

  // A log that went is dropped with its days.
  fs::remove(second);
  EXPECT_EQ(step().new_summaries, 0);
  EXPECT_EQ(stored()["logs"].size(), 1u);
  EXPECT_EQ(stored()["days"].size(), 7u);
  EXPECT_EQ(stored()["glance"]["newest"], "2024-03-10");
}

TEST_F(TrafficStatistics, DamagedStatisticsFileIsRebuilt) {
  add_log(day(2024, 3, 4), day(2024, 3, 10), 20);
  add_log(day(2024, 3, 11), day(2024, 3, 17), 30);
  add_log(day(2024, 3, 18), day(2024, 3, 24), 10);
  step();
  const fs::path file = folder_ / STATISTICS_FILE_NAME;
  const std::string whole = read_file(file);
  struct Damage {
    const char* name;
    std::string text;
    int resummarised;
  };
  const std::vector<Damage> damages = {
      {"cut in the second log line", whole.substr(0, whole.find("access_log_20240311") + 40), 2},
      {"cut after the last log line", whole.substr(0, whole.size() - 4), 0},
      {"not JSON", "{\"format\":", 3},
      {"empty", "", 3},
      {"one line's head garbled",
       [&] {
         std::string t = whole;
         t.replace(t.find("\"size\"", t.find("access_log_20240311")), 6, "\"groe\"");
         return t;
       }(),
       1},
      {"one line's lists garbled",
       [&] {
         std::string t = whole;
         t.replace(t.find("\"days\":[{\"day\":\"2024-03-11\""), 10, "\"tage\":[{\"");
         return t;
       }(),
       1},
      // An earlier version's file (which could also hold a line cut and
      // written back): its summaries count paths and visitors otherwise, so
      // every log is summarised again.
      {"version 1 file with a cut line written back",
       [&] {
         std::string t = whole;
         t.replace(t.find("\"version\":3"), 11, "\"version\":1");
         const std::size_t line = t.find("{\"file\":\"access_log_20240318");
         const std::size_t lists = t.find(",\"unreadable_lines\"", line);
         t.erase(lists, t.find('\n', line) - lists);
         return t;
       }(),
       3},
      {"version 2 file",
       [&] {
         std::string t = whole;
         t.replace(t.find("\"version\":3"), 11, "\"version\":2");
         return t;
       }(),
       3},
      {"glance garbled",
       [&] {
         std::string t = whole;
         t.replace(t.find("\"newest\""), 8, "\"neuest\"");
         return t;
       }(),
       0},
      // What a crash can leave of a file written without waiting for the disk.
      {"zeros", std::string(whole.size(), '\0'), 3},
      {"zeros in one line's lists",
       [&] {
         std::string t = whole;
         t.replace(t.find("\"top_pages\"", t.find("access_log_20240311")), 16,
                   std::string(16, '\0'));
         return t;
       }(),
       1},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    write_file(file, damage.text);
    // Lines are read in full when the page is made: a page is due.
    fs::remove(folder_ / PACKAGE_PAGE_FILE_NAME);
    EXPECT_EQ(step().new_summaries, damage.resummarised);
    EXPECT_EQ(read_file(file), whole) << "the same file again";
  }
}

TEST_F(TrafficStatistics, FileCutAnywhereInTheLastLogLineIsWholeAgainAfterOneStep) {
  // The last log's day comes after all others: it is in no other line. (A
  // log of one day keeps its line, and the number of cuts, short.)
  add_log(day(2024, 3, 4), day(2024, 3, 10), 20);
  add_log(day(2024, 3, 11), day(2024, 3, 11), 3);
  step();
  const fs::path file = folder_ / STATISTICS_FILE_NAME;
  const std::string fresh = read_file(file);
  const std::size_t line_end = fresh.rfind("\n]}");
  const std::size_t line_start = fresh.rfind('\n', line_end - 1) + 1;
  ASSERT_TRUE(contains(fresh.substr(line_start, 40), "access_log_20240311"));
  for (std::size_t cut = line_start; cut <= line_end; ++cut) {
    write_file(file, fresh.substr(0, cut));
    step();
    ASSERT_EQ(read_file(file), fresh) << "cut after " << cut - line_start << " bytes of the line";
  }
}

TEST_F(TrafficStatistics, PageOrCsvLeftDamagedByACrashIsWrittenAgain) {
  add_log(day(2024, 3, 4), day(2024, 3, 10), 20);
  step();
  const fs::path page = folder_ / PACKAGE_PAGE_FILE_NAME;
  const fs::path csv = folder_ / PACKAGE_CSV_FILE_NAME;
  const std::string page_text = read_file(page);
  const std::string csv_text = read_file(csv);
  // What the system may leave of a file written without waiting for the
  // disk; each is newer than the statistics file.
  struct Damage {
    const char* name;
    fs::path file;
    std::string text;
  };
  const std::vector<Damage> damages = {
      {"page of zeros", page, std::string(page_text.size(), '\0')},
      {"page with zeros inside", page,
       std::string(page_text).replace(100, 4096, std::string(4096, '\0'))},
      {"page cut short", page, page_text.substr(0, page_text.size() / 2)},
      {"empty CSV", csv, ""},
      {"CSV of zeros", csv, std::string(csv_text.size(), '\0')},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    write_file(damage.file, damage.text);
    EXPECT_EQ(step().pages, 1);
    EXPECT_TRUE(read_file(page).ends_with("</html>\n"));
    EXPECT_EQ(read_file(csv), csv_text);
  }
  EXPECT_EQ(step().pages, 0) << "whole files stay";
}

TEST_F(TrafficStatistics, PackagesAreDoneSideBySideAndReportedInTheirOrder) {
  std::vector<std::string> labels;
  for (int i = 0; i < 5; ++i) {
    labels.push_back("OLVARA Hosting Basic [4100010" + std::to_string(i) + "]");
    write_file(
        root_ / safe_folder_name(labels.back()) / log_name(day(2024, 3, 4), day(2024, 3, 10)),
        test::gzip(log_text(day(2024, 3, 4), day(2024, 3, 10), 10 + i)));
  }
  // The third package's statistics file cannot be written: a folder is in its place.
  fs::create_directories(root_ / safe_folder_name(labels[2]) / STATISTICS_FILE_NAME);
  labels.push_back(labels[0]);  // named twice, done once

  const StatisticsStepResult result = run_statistics_step(root_, labels);
  EXPECT_EQ(result.new_summaries, 4) << "the third package's summary was not kept";
  EXPECT_EQ(result.pages, 4);
  ASSERT_EQ(result.log_lines.size(), 1u);
  EXPECT_TRUE(contains(result.log_lines[0], "Statistik " + labels[2] + " nicht erstellt: Datei "))
      << result.log_lines[0];
  ASSERT_EQ(result.glances.size(), 4u);
  for (int i : {0, 1, 3, 4}) {
    const std::string folder = safe_folder_name(labels[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(result.glances.count(folder)) << folder;
    EXPECT_EQ(result.glances.at(folder).page_views_7, 7 * (10 + i)) << "each package its own log";
  }
}

TEST_F(TrafficStatistics, DayInTwoLogsCountsOnceWithTheFullerCopy) {
  // A weekly log, and a second download of its end that has fewer lines on
  // Saturday and more on Sunday (the week's log was cut off early).
  add_log(day(2024, 3, 4), day(2024, 3, 10), 20);
  write_file(folder_ / "access_log_20240309-20240312.gz",
             test::gzip(log_text(day(2024, 3, 9), day(2024, 3, 9), 8) +
                        log_text(day(2024, 3, 10), day(2024, 3, 12), 25, 9)));
  step();
  Json days = stored()["days"];
  ASSERT_EQ(days.size(), 9u) << days.dump();
  EXPECT_EQ(days[5][0], "2024-03-09");
  EXPECT_EQ(days[5][1], 20) << "Saturday from the weekly log";
  EXPECT_EQ(days[6][1], 25) << "Sunday from the later copy";
  EXPECT_EQ(days[6][3], 9) << "visitors come with the figures of the same log";
  EXPECT_EQ(read_file(folder_ / PACKAGE_CSV_FILE_NAME).substr(0, 3), "\xEF\xBB\xBF");

  // Ranked lists: each log with the share of its requests on the days it counts for.
  core::LogSummary a, b;
  a.days = {{.day = day(2024, 3, 9), .requests = 20}, {.day = day(2024, 3, 10), .requests = 20}};
  b.days = {{.day = day(2024, 3, 9), .requests = 20}, {.day = day(2024, 3, 10), .requests = 60}};
  EXPECT_EQ(log_weights({&a, &b}, day(2024, 3, 1), day(2024, 3, 31)),
            (std::vector<double>{0.5, 0.75}))
      << "a tie stays with the first log";
  EXPECT_EQ(log_weights({&a, &b}, day(2024, 3, 10), day(2024, 3, 31)),
            (std::vector<double>{0.0, 0.75}));
}

namespace {

core::DayFigures figures(Day d, std::int64_t requests, std::int64_t visitors) {
  return {.day = d,
          .requests = requests,
          .page_views = requests / 2,
          .visitors = visitors,
          .bytes = requests * 100,
          .status = {requests - 1, 0, 1, 0},
          .not_found = 1,
          .bots = 2};
}

core::LogSummary summary_of(std::optional<core::SummaryPeriod> period,
                            std::vector<core::DayFigures> days) {
  core::LogSummary s;
  s.period = period;
  s.days = std::move(days);
  return s;
}

}  // namespace

TEST(TrafficStatisticsMerge, DaySplitAcrossLogsCountsWholeCopiesOnce) {
  // Monday 2024-10-14 in logs of several periods; logs rotated at 06:00
  // hold the first hours of the day after their period.
  const Day monday = day(2024, 10, 14);
  const Day tomorrow = day(2026, 1, 1);
  auto period = [](Day from, Day to) { return core::SummaryPeriod{from, to}; };
  const auto week_before = summary_of(period(day(2024, 10, 7), day(2024, 10, 13)),
                                      {figures(day(2024, 10, 13), 80, 9), figures(monday, 40, 7)});
  const auto week = summary_of(period(monday, day(2024, 10, 20)), {figures(monday, 60, 5)});
  const auto week_copy = summary_of(period(monday, day(2024, 10, 20)), {figures(monday, 55, 5)});
  const auto day_only = summary_of(period(monday, monday), {figures(monday, 60, 5)});
  const auto week_after = summary_of(period(day(2024, 10, 15), day(2024, 10, 21)),
                                     {figures(monday, 15, 2)});  // rotated before midnight
  const auto month =
      summary_of(period(day(2024, 10, 1), day(2024, 10, 31)), {figures(monday, 100, 9)});
  const auto plain_more = summary_of(std::nullopt, {figures(monday, 150, 3)});
  const auto plain_less = summary_of(std::nullopt, {figures(monday, 90, 3)});
  struct Case {
    const char* name;
    std::vector<const core::LogSummary*> logs;
    std::int64_t requests, visitors;
  };
  const std::vector<Case> cases = {
      {"the two halves add up", {&week_before, &week}, 100, 7},
      {"in any order", {&week, &week_before}, 100, 7},
      {"a copy of a half counts once", {&week_before, &week_copy, &week}, 100, 7},
      {"parts on both sides of a day's log", {&week_before, &day_only, &week_after}, 115, 7},
      {"a log overlapping the day's own is no half of it", {&week, &week_after}, 60, 5},
      {"only halves, the day's own log missing", {&week_before, &week_after}, 55, 7},
      {"a log whose period holds the neighbour's holds its lines", {&month, &week_before}, 100, 9},
      {"a log without a period with more requests wins",
       {&week_before, &week, &plain_more},
       150,
       3},
      {"a log without a period with fewer does not", {&week_before, &week, &plain_less}, 100, 7},
      {"alone", {&week}, 60, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = merge_days(c.logs, tomorrow);
    const auto it = std::find_if(merged.begin(), merged.end(),
                                 [&](const core::DayFigures& d) { return d.day == monday; });
    ASSERT_NE(it, merged.end());
    EXPECT_EQ(it->requests, c.requests);
    EXPECT_EQ(it->visitors, c.visitors);
  }
  // Every figure of the halves is added up, visitors aside.
  const auto halves = merge_days({&week_before, &week}, tomorrow);
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_EQ(halves[1], (core::DayFigures{.day = monday,
                                         .requests = 100,
                                         .page_views = 50,
                                         .visitors = 7,
                                         .bytes = 10000,
                                         .status = {98, 0, 2, 0},
                                         .not_found = 2,
                                         .bots = 4}));
  // Each half's lists count with all its requests.
  EXPECT_EQ(log_weights({&week_before, &week}, day(2024, 10, 1), day(2024, 10, 31)),
            (std::vector<double>{1.0, 1.0}));
}

TEST_F(TrafficStatistics, DaySplitAcrossTwoLogsIsCountedWholeAsTheyArrive) {
  // Logs rotated at 06:00: the week's log holds Monday's first hours.
  write_file(folder_ / log_name(day(2024, 10, 7), day(2024, 10, 13)),
             test::gzip(log_text(day(2024, 10, 7), day(2024, 10, 13), 20) +
                        log_text(day(2024, 10, 14), day(2024, 10, 14), 40, 7)));
  step();
  EXPECT_EQ(stored()["days"].back()[1], 40);
  // The next week's log arrives in a later run.
  add_log(day(2024, 10, 14), day(2024, 10, 20), 60);
  EXPECT_EQ(step().new_summaries, 1);
  const Json days = stored()["days"];
  ASSERT_EQ(days.size(), 14u) << days.dump();
  EXPECT_EQ(days[7][0], "2024-10-14");
  EXPECT_EQ(days[7][1], 40 + 60);
  EXPECT_EQ(days[7][3], 7) << "visitors: the larger of the two";
  EXPECT_EQ(days[8][1], 60);
  EXPECT_TRUE(contains(read_file(folder_ / PACKAGE_CSV_FILE_NAME), "2024-10-14;100;"));
  // The same as when both are summarised in one run.
  const std::string added = read_file(folder_ / STATISTICS_FILE_NAME);
  fs::remove(folder_ / STATISTICS_FILE_NAME);
  step();
  EXPECT_EQ(read_file(folder_ / STATISTICS_FILE_NAME), added);
}

TEST_F(TrafficStatistics, DaysFarOutsideALogsPeriodAreLeftOutAndTheLinesNamed) {
  core::set_clock([] { return chr::sys_days{day(2024, 10, 15)} + chr::hours{12}; });
  // A week's log with one line from a clock that was ten years ahead, and
  // one from the first minutes after the week; a log without a period with
  // lines of tomorrow and of the day after.
  write_file(folder_ / log_name(day(2024, 10, 7), day(2024, 10, 13)),
             test::gzip(log_text(day(2024, 10, 7), day(2024, 10, 13), 20) +
                        log_text(day(2034, 1, 5), day(2034, 1, 5), 1) +
                        log_text(day(2024, 10, 14), day(2024, 10, 14), 1)));
  write_file(folder_ / "access_log.gz",
             test::gzip(log_text(day(2024, 10, 16), day(2024, 10, 16), 2) +
                        log_text(day(2024, 10, 17), day(2024, 10, 17), 3)));
  const StatisticsStepResult result = step();
  const Json file = stored();
  EXPECT_EQ(file["glance"]["newest"], "2024-10-16");
  EXPECT_EQ(file["days"].size(), 9u) << file["days"].dump();
  EXPECT_EQ(file["logs"][0]["outside_period"], 2) << "the summary keeps all it read";
  ASSERT_TRUE(result.glances.count(safe_folder_name(LABEL)));
  EXPECT_EQ(result.glances.at(safe_folder_name(LABEL)).visitors_7, 4 * 5 + 1 + 2);
  const std::string page = read_file(folder_ / PACKAGE_PAGE_FILE_NAME);
  EXPECT_TRUE(contains(page, "id=\"ausgelassen\">4 Zeilen sind nicht gezaehlt")) << page;
  EXPECT_FALSE(contains(page, "KW 1/2034"));
  EXPECT_FALSE(contains(read_file(folder_ / PACKAGE_CSV_FILE_NAME), "2034"));

  // Named again when the page is written from the stored file.
  fs::remove(folder_ / PACKAGE_PAGE_FILE_NAME);
  EXPECT_EQ(step().new_summaries, 0);
  EXPECT_TRUE(
      contains(read_file(folder_ / PACKAGE_PAGE_FILE_NAME), "4 Zeilen sind nicht gezaehlt"));

  // A log without a period of 1,100 days up to today: its newest days are
  // kept, and the 100 oldest ones it cannot hold are named too.
  write_file(folder_ / "access_log.gz",
             test::gzip(log_text(day(2024, 10, 15) - chr::days{1099}, day(2024, 10, 15), 1)));
  EXPECT_EQ(step().new_summaries, 1);
  EXPECT_EQ(stored()["glance"]["newest"], "2024-10-15");
  EXPECT_TRUE(contains(read_file(folder_ / PACKAGE_PAGE_FILE_NAME),
                       "id=\"ausgelassen\">101 Zeilen sind nicht gezaehlt"));
}

// Twelve weekly logs (KW 39 to KW 50, 200 requests a day from 20 visitors);
// the first may hold one line of the evening before its week, the newest
// one of the first seconds after its week (a rotation a little after
// midnight). Neither moves the shown weeks, the newest day or the 7 days;
// the lines stay in the daily figures. The day after becomes the newest
// once the log whose period holds it has arrived.
TEST_F(TrafficStatistics, DayOnlyInALogsMarginIsNeitherTheFirstNorTheNewest) {
  auto line_at = [](const char* when) {
    return std::string("192.0.2.9 - - [") + when +
           " +0100] \"GET /seite0 HTTP/1.1\" 200 100 \"-\" \"" + AGENT + "\"\n";
  };
  const Day first_monday = day(2026, 9, 21), last_sunday = day(2026, 12, 13);
  struct Case {
    bool before, after;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::string("before ") + (c.before ? "yes" : "no") + ", after " +
                 (c.after ? "yes" : "no"));
    platform::remove_tree(folder_);
    for (Day m = first_monday; m < last_sunday; m += chr::days{7}) {
      std::string text = log_text(m, m + chr::days{6}, 200, 20);
      if (c.before && m == first_monday) text = line_at("20/Sep/2026:23:59:59") + text;
      if (c.after && m + chr::days{6} == last_sunday) text += line_at("14/Dec/2026:00:00:02");
      write_file(folder_ / log_name(m, m + chr::days{6}), test::gzip(text));
    }
    const StatisticsStepResult result = step();
    ASSERT_EQ(result.log_lines, std::vector<std::string>{});
    const std::string page = read_file(folder_ / PACKAGE_PAGE_FILE_NAME);
    EXPECT_EQ(page_text(page, "Gezeigte Wochen"),
              "Gezeigte Wochen: KW 39/2026 bis KW 50/2026 (2026-09-21 bis 2026-12-13, neuester "
              "Tag mit Zugriffen)");
    EXPECT_EQ(page_text(page, "<b id=\"zahl-anfragen\">"), "<b id=\"zahl-anfragen\">16.800");
    EXPECT_EQ(page_text(page, "Anfragen in"), "Anfragen in 12 Wochen");
    const auto bar = page.find("<g><title>");
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(page.substr(bar, 36), "<g><title>KW 39/2026: 2xx 1.400, 3xx");
    EXPECT_EQ(page_text(page, "<b id=\"zahl-besucher\">"), "<b id=\"zahl-besucher\">140")
        << "a full week of visits";
    const TrafficGlance& g = result.glances.at(safe_folder_name(LABEL));
    EXPECT_EQ(day_text(g.newest), "2026-12-13");
    EXPECT_EQ(g.visitors_7, 7 * 20);
    EXPECT_EQ(g.visitors_before, 7 * 20);
    ASSERT_FALSE(g.days.empty());
    EXPECT_EQ(day_text(g.days.back().first), "2026-12-13");
    // The glance as the overview reads it from the file is the same.
    const auto read = read_traffic_glance(folder_ / STATISTICS_FILE_NAME);
    ASSERT_TRUE(read);
    EXPECT_EQ(day_text(read->newest), "2026-12-13");
    EXPECT_EQ(read->visitors_7, 7 * 20);
    const std::string csv = read_file(folder_ / PACKAGE_CSV_FILE_NAME);
    EXPECT_EQ(contains(csv, "2026-09-20;1;"), c.before);
    EXPECT_EQ(contains(csv, "2026-12-14;1;"), c.after);
  }

  // The next week's log: the line after midnight now counts with its day.
  add_log(day(2026, 12, 14), day(2026, 12, 20), 100, 20);
  const StatisticsStepResult next = step();
  const TrafficGlance& g = next.glances.at(safe_folder_name(LABEL));
  EXPECT_EQ(day_text(g.newest), "2026-12-20");
  EXPECT_EQ(g.visitors_7, 7 * 20);
  EXPECT_TRUE(contains(read_file(folder_ / PACKAGE_CSV_FILE_NAME), "2026-12-14;101;"));
  EXPECT_EQ(page_text(read_file(folder_ / PACKAGE_PAGE_FILE_NAME), "Gezeigte Wochen"),
            "Gezeigte Wochen: KW 39/2026 bis KW 51/2026 (2026-09-21 bis 2026-12-20, neuester Tag "
            "mit Zugriffen)");
}

// The charts show whole calendar weeks, at least 4: with the newest day a
// Thursday, from the Monday 3 weeks before its week.
TEST_F(TrafficStatistics, ChartsShowWholeCalendarWeeks) {
  add_log(day(2026, 12, 9), day(2026, 12, 17), 10);
  step();
  const std::string page = read_file(folder_ / PACKAGE_PAGE_FILE_NAME);
  EXPECT_EQ(page_text(page, "Gezeigte Wochen"),
            "Gezeigte Wochen: KW 48/2026 bis KW 51/2026 (2026-11-23 bis 2026-12-17, neuester Tag "
            "mit Zugriffen)");
  EXPECT_EQ(page_text(page, "Anfragen in"), "Anfragen in 4 Wochen");
  EXPECT_EQ(page_text(page, "<svg id=\"chart-besucher\""),
            "<svg id=\"chart-besucher\" viewBox=\"0 0 250 100\" preserveAspectRatio=\"none\" "
            "role=\"img\" aria-label=\"Besucher und Seitenaufrufe pro Tag, 2026-11-23 bis "
            "2026-12-17\">")
      << "25 days, 10 units each";
}

TEST_F(TrafficStatistics, UnfinishedDownloadIsNoLog) {
  add_log(day(2024, 3, 4), day(2024, 3, 10), 20);
  // What a killed or overlapping run can leave of the next week's download.
  const fs::path part =
      core::download_temporary_path(folder_ / log_name(day(2024, 3, 11), day(2024, 3, 17)));
  write_file(part, test::gzip(log_text(day(2024, 3, 11), day(2024, 3, 17), 30)));
  EXPECT_EQ(step().new_summaries, 1);
  EXPECT_EQ(stored()["logs"].size(), 1u);
  EXPECT_EQ(stored()["glance"]["newest"], "2024-03-10");
  EXPECT_FALSE(contains(read_file(folder_ / PACKAGE_PAGE_FILE_NAME),
                        platform::path_to_utf8(part.filename())));
}

TEST_F(TrafficStatistics, NothingOfAClientReachesAnyFileTheStepWrites) {
  // Unusual strings in every field that must never be written.
  const std::vector<std::string> secrets = {
      "2001:db8:c0de:7e57::5ec", "198.18.47.11",  "nutzer_qzx",     "Wert9Geheim",
      "UngewoehnlicherAgent",    "VerweisPfadXy", "zeile-kaputt-7q"};
  std::string text;
  for (int i = 0; i < 30; ++i) {
    text += std::string(i % 2 ? "2001:db8:c0de:7e57::5ec" : "198.18.47.11") +
            " - nutzer_qzx [05/Mar/2024:1" + std::to_string(i % 10) +
            ":00:00 +0100] \"GET /suche?q=Wert9Geheim&x=1 HTTP/1.1\" " + (i % 5 ? "200" : "404") +
            " 10 \"https://fremd.example/VerweisPfadXy?Wert9Geheim\" \"UngewoehnlicherAgent/1.0 "
            "(nutzer_qzx)\"\n";
  }
  text += "198.18.47.11 zeile-kaputt-7q\n" + std::string(70000, 'a') + " 198.18.47.11\n";
  write_file(folder_ / "access_log_20240304-20240310.gz", test::gzip(text));
  LOG_PATH = root_ / RUN_LOG_FILE_NAME;
  OverviewRun overview;
  overview.run.started_at = "2024-03-12T06:00:00";
  overview.run.ended_at = "2024-03-12T06:01:00";
  overview.run.packages = {{LABEL, "downloaded", "OK", "access_log_20240304-20240310.gz", 1}};
  // The whole step of a run: history, overview page, statistics, the page again.
  write_history_and_overview(root_, overview);

  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_regular_file() && entry.path().extension() != ".gz")
      written.push_back(entry.path());
  }
  ASSERT_GE(written.size(), 5u) << "statistics, page, CSV, overview, run log";
  for (const auto& path : written) {
    const std::string content = read_file(path);
    for (const auto& secret : secrets) {
      EXPECT_FALSE(contains(content, secret)) << path << " holds " << secret;
    }
  }
  // What is there instead.
  const std::string page = read_file(folder_ / PACKAGE_PAGE_FILE_NAME);
  EXPECT_TRUE(contains(page, "/suche")) << "the path without its query";
  EXPECT_TRUE(contains(page, "fremd.example"));
  EXPECT_TRUE(contains(page, "Zeile 31: Adress- oder Benutzerfelder fehlen"));
  EXPECT_TRUE(contains(page, "Zeile 32: Zeile laenger als 64 KiB"));
  const std::string overview_page = read_file(root_ / ARCHIVE_OVERVIEW_FILE_NAME);
  EXPECT_TRUE(contains(overview_page, "class=\"besucher-7\">2</b>"))
      << "two address and agent pairs";
  EXPECT_TRUE(
      contains(read_file(LOG_PATH), "Statistik: 1 neue Zusammenfassung(en), 1 Paketseite(n)"));
}

TEST_F(TrafficStatistics, StatistikOptionPrintsJsonOrAGermanError) {
  const fs::path log = add_log(day(2024, 3, 4), day(2024, 3, 5), 6);
  write_file(root_ / "seite.html", "<html>\n<body>Wartung</body>\n</html>\n");
  std::string out, err;
  auto to_out = [&out](const std::string& t) { out += t; };
  auto to_err = [&err](const std::string& t) { err += t; };
  EXPECT_EQ(print_log_statistics({log}, to_out, to_err), 0);
  EXPECT_EQ(err, "");
  Json printed = Json::parse(out);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0]["file"], platform::path_to_utf8(log));
  EXPECT_EQ(printed[0]["format"], "combined");
  EXPECT_EQ(printed[0]["period"]["to"], "2024-03-05");
  for (const char* key : {"lines", "unreadable", "days", "top_pages", "top_not_found", "referrers",
                          "families", "hours"}) {
    EXPECT_TRUE(printed[0].contains(key)) << key;
  }
  EXPECT_EQ(printed[0]["days"][1]["visitors"], 5);

  out.clear();
  EXPECT_EQ(print_log_statistics({root_ / "fehlt.gz", root_ / "seite.html", log}, to_out, to_err),
            1);
  EXPECT_EQ(Json::parse(out).size(), 1u) << "the readable file is still printed";
  EXPECT_TRUE(contains(
      err, "Datei " + platform::path_to_utf8(root_ / "fehlt.gz") + " kann nicht gelesen werden"))
      << err;
  EXPECT_TRUE(contains(err, "seite.html ist kein Zugriffsprotokoll")) << err;

  // On the command line every argument after the option is a file.
  ParsedCommandLine parsed = parse_batch_command_line({"--root", "x", "--stat", "a.gz", "b.gz"});
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->statistics_files, (std::vector<fs::path>{"a.gz", "b.gz"}));
  parsed = parse_batch_command_line({"--statistik=a.gz"});
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->statistics_files, (std::vector<fs::path>{"a.gz"}));
  parsed = parse_batch_command_line({"--statistik"});
  EXPECT_EQ(parsed.exit_code, 2);
  EXPECT_TRUE(contains(parsed.message, "argument --statistik: expected at least one argument"));
}
