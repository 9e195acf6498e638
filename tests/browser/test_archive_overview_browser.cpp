// The archive overview page in a real Chromium, opened from file:// as a
// user opens it from the root folder in a window 1,280 pixels wide: the
// week grid, the gap list, the size charts and each package's traffic show
// what a demo-like archive holds (real gzip logs, summarised by the
// statistics step), every column fits without scrolling sideways, and names
// with markup stay text. With OLVARA_ARCHIVE_SCREENSHOT set, the page is
// also saved there as a PNG picture.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "batch/archive_overview_page.hpp"
#include "batch/credentials.hpp"
#include "batch/run_history.hpp"
#include "batch/run_loop.hpp"
#include "batch/traffic_statistics.hpp"
#include "bench/traffic_log_generator.hpp"
#include "core/devtools.hpp"
#include "core/json.hpp"
#include "platform/system.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gzip.hpp"

namespace fs = std::filesystem;
namespace chr = std::chrono;
using namespace olvara;
using namespace olvara::batch;
using olvara::test::write_file;

namespace {

const std::string BASIC = "OLVARA Hosting Basic [41000001]";
const std::string PLUS = "OLVARA Hosting Plus [41000003]";
const std::string MAIL = "OLVARA Mail Business [41000002]";
const std::string SHOP = "Shop <b>Sommer</b> & Co [41000004]";

std::string compact(Day day) {
  std::string text = day_text(day);
  return text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
}

// A gzip log of generated traffic, `lines` lines over the period's days.
void log_file(const fs::path& folder, Day from, Day to, long long lines) {
  const int days = static_cast<int>((to - from).count()) + 1;
  write_file(folder / ("access_log_" + compact(from) + "-" + compact(to) + ".gz"),
             test::gzip(bench::generated_log_text(
                 lines, days, day_text(from),
                 static_cast<std::uint64_t>(from.time_since_epoch().count()))));
}

// Weekly logs (Monday to Sunday) from `first` up to `last`, leaving out
// the weeks in `skip`; the lines follow `lines` of the week's index.
void weekly_logs(const fs::path& folder, Day first, Day last, const std::vector<Day>& skip,
                 const std::function<long long(int)>& lines) {
  int index = 0;
  for (Day monday = first; monday + chr::days{6} <= last; monday += chr::days{7}, ++index) {
    if (std::find(skip.begin(), skip.end(), monday) != skip.end()) continue;
    log_file(folder, monday, monday + chr::days{6}, lines(index));
  }
}

Day day(int y, unsigned m, unsigned d) { return Day{chr::year{y} / m / d}; }

class ArchiveOverviewBrowser : public ::testing::Test {
 protected:
  // The archive after a run on Wednesday 2026-12-16: the grid shows the weeks
  // from Monday 2026-06-22 to Tuesday 2026-12-15.
  static void SetUpTestSuite() {
    root_ = test::make_temp_dir("olvara-archive-overview");
    auto folder = [](const std::string& label) {
      return root_ / platform::path_from_utf8(safe_folder_name(label));
    };
    // Two years of weekly logs, two weeks in September missing, traffic
    // doubling in October.
    weekly_logs(
        folder(BASIC), day(2024, 12, 16), day(2026, 12, 13), {day(2026, 9, 14), day(2026, 9, 21)},
        [](int i) { return static_cast<long long>((i < 94 ? 400 : 800) + 30 * std::sin(i)); });
    // Stored since July only, and the two days up to yesterday already.
    weekly_logs(folder(PLUS), day(2026, 7, 6), day(2026, 12, 13), {},
                [](int i) { return 300 + 8LL * i; });
    log_file(folder(PLUS), day(2026, 12, 14), day(2026, 12, 15), 110);
    // The last three weeks failed.
    weekly_logs(folder(SHOP), day(2026, 6, 1), day(2026, 11, 22), {}, [](int) { return 200LL; });
    // Only names without a period: listed, not placed.
    write_file(root_ / "Altpaket" / "access_log.gz", std::string(5000, 'x'));
    write_file(root_ / "Altpaket" / "access_log (1).gz", std::string(5100, 'x'));

    // The daily task from 2026-11-25 on: the shop failed every Wednesday,
    // and the machine was off on the weekend of 5 and 6 December.
    std::vector<HistoryRun> history;
    for (int d = 25; d <= 45; ++d) {
      const Day run_day = day(2026, 11, 1) + chr::days{d - 1};
      if (run_day == day(2026, 12, 5) || run_day == day(2026, 12, 6)) continue;
      HistoryRun run;
      run.started_at = day_text(run_day) + "T06:01:00";
      run.ended_at = day_text(run_day) + "T06:03:00";
      run.scheduled_task = true;
      if (chr::weekday{run_day} == chr::Wednesday) {
        run.exit_code = 2;
        run.packages = {{SHOP, "error", "Direkter Download fehlgeschlagen: <Zeitueberschreitung>",
                         "", std::nullopt}};
      }
      history.push_back(run);
    }
    OverviewRun last;
    last.run.started_at = "2026-12-16T06:00:05";
    last.run.ended_at = "2026-12-16T06:04:12";
    last.run.scheduled_task = true;
    last.run.exit_code = 2;
    last.run.packages = {{BASIC, "downloaded", "OK", "access_log_20261207-20261213.gz", 4000},
                         {MAIL, "no_statistics",
                          "Geprueft, aber keine Statistik-Funktion gefunden.", "", std::nullopt},
                         {PLUS, "already_exists", "Datei war bereits vorhanden.", "", std::nullopt},
                         {SHOP, "error", "Logfiles-Link nicht gefunden.", "", std::nullopt}};
    last.check_overall = "error";
    last.report_href = page_href(root_, root_ / "olvara_batch_report.txt");
    last.log_href = page_href(root_, root_ / "olvara_batch_run.log");
    last.check_href = page_href(root_, root_ / "olvara_morgenlauf_pruefung.txt");
    history.push_back(last.run);
    // The run's statistics step, then the page with their figures.
    StatisticsStepResult step = run_statistics_step(root_, {BASIC, PLUS, SHOP});
    ASSERT_EQ(step.new_summaries, 102 + 24 + 25);
    ASSERT_EQ(step.log_lines, std::vector<std::string>{});
    page_ = write_archive_overview(root_, history, last);

    // The width of an ordinary screen; the test sees the page as drawn.
    test::Chromium::Options options;
    options.start_url = "file://" + platform::path_to_utf8(page_);
    options.extra_args = {"--window-size=1280,1000", "--hide-scrollbars"};
    chromium_ = test::Chromium::start(options);
    ASSERT_TRUE(test::settles([] {
      return eval("document.readyState + ' ' + document.title") ==
             "complete OLVARA Archivuebersicht";
    }));
  }
  static void TearDownTestSuite() {
    chromium_.reset();
    fs::remove_all(root_);
  }

  static std::string page_ws() {
    for (const auto& tab : core::chrome_debug_tabs(chromium_->port())) {
      // The page's own tab; the browser may show another one besides.
      if (tab.value("type", "") == "page" && tab.value("url", "").rfind("file://", 0) == 0) {
        return tab.value("webSocketDebuggerUrl", "");
      }
    }
    return {};
  }
  static std::string eval(const std::string& script) {
    return core::evaluation_result_text(
        core::cdp_command(page_ws(), "Runtime.evaluate", core::evaluation_params(script), 10.0));
  }
  static Json eval_json(const std::string& script) {
    return Json::parse(eval("JSON.stringify(" + script + ")"));
  }

  static fs::path root_;
  static fs::path page_;
  static std::unique_ptr<test::Chromium> chromium_;
};

fs::path ArchiveOverviewBrowser::root_;
fs::path ArchiveOverviewBrowser::page_;
std::unique_ptr<test::Chromium> ArchiveOverviewBrowser::chromium_;

// The row of a package: its cells as letters, its chart's periods and path.
constexpr const char* ROWS = R"([...document.querySelectorAll('#raster tbody tr')].map(tr => ({
  name: tr.querySelector('.paket').textContent,
  markup: tr.querySelector('th').querySelectorAll('b').length,
  cells: [...tr.querySelectorAll('td.k')].map(td => td.classList[1]).join(''),
  marked: [...tr.querySelectorAll('td.k')].map(td => td.classList.contains('x') ? 'x' : '-').join(''),
  periods: tr.querySelector('svg') ? Number(tr.querySelector('svg').dataset.zeitraeume) : 0,
  path: tr.querySelector('svg path') ? tr.querySelector('svg path').getAttribute('d') : '',
  info: tr.querySelector('th').innerText
})))";

}  // namespace

TEST_F(ArchiveOverviewBrowser, GridShowsTheWeeksTheArchiveHolds) {
  EXPECT_EQ(eval("document.title"), "OLVARA Archivuebersicht");
  EXPECT_EQ(eval("document.querySelectorAll('#raster thead th').length"), "29")
      << "name, 26 weeks, chart, traffic";
  EXPECT_EQ(eval("document.querySelector('#raster thead th:nth-child(2)').textContent"), "26");
  Json rows = eval_json(ROWS);
  ASSERT_EQ(rows.size(), 5u) << rows.dump();
  // The last run's packages in its order, then the folder found besides.
  EXPECT_EQ(rows[0]["name"], BASIC);
  EXPECT_EQ(rows[1]["name"], MAIL);
  EXPECT_EQ(rows[2]["name"], PLUS);
  EXPECT_EQ(rows[3]["name"], SHOP) << "markup in a name shows as text";
  EXPECT_EQ(rows[3]["markup"], 0);
  EXPECT_EQ(rows[4]["name"], "Altpaket");

  // Weeks 12 and 13 (from 2026-09-14) missing; the current week not due yet.
  EXPECT_EQ(rows[0]["cells"], std::string(12, 'a') + "ff" + std::string(11, 'a') + "o");
  EXPECT_EQ(rows[1]["cells"], std::string(26, 'v')) << "no logs: all before the first";
  // Stored from 2026-07-06, the third shown week, on, up to yesterday.
  EXPECT_EQ(rows[2]["cells"], "vv" + std::string(24, 'a'));
  // Covered up to 2026-11-22; the weeks of the failed runs are marked.
  EXPECT_EQ(rows[3]["cells"], std::string(22, 'a') + "ffff");
  EXPECT_EQ(rows[3]["marked"], std::string(22, '-') + "xxxx") << "the last run's in the last week";
  EXPECT_EQ(rows[4]["cells"], std::string(26, 'v'));
  EXPECT_NE(rows[4]["info"].get<std::string>().find("Ohne Zeitraum: access_log (1).gz (5,0 KB), "
                                                    "access_log.gz (4,9 KB)"),
            std::string::npos)
      << rows[4]["info"];

  // Cell titles name the files and sizes.
  const std::string title = eval("document.querySelector('#raster tbody tr td.k').title");
  EXPECT_EQ(title.rfind("KW 26: abgedeckt\naccess_log_20260622-20260628.gz (", 0), 0u) << title;
  EXPECT_EQ(title.substr(title.size() - 4), " KB)") << title;
}

TEST_F(ArchiveOverviewBrowser, GapListNamesThePeriodsToActOnNewestFirst) {
  Json gaps = eval_json("[...document.querySelectorAll('#luecken li')].map(li => li.innerText)");
  ASSERT_EQ(gaps.size(), 3u) << gaps.dump();
  EXPECT_EQ(gaps[0], BASIC + "Luecke 2026-09-14 bis 2026-09-27 (14 Tage)");
  EXPECT_EQ(gaps[1], SHOP + "Luecke 2026-11-23 bis 2026-12-15 (23 Tage)");
  EXPECT_EQ(gaps[2], "AltpaketNur Logdateien ohne Zeitraum im Namen gespeichert");
  EXPECT_EQ(eval("document.querySelector('#zahl-luecken').textContent"), "2");
}

TEST_F(ArchiveOverviewBrowser, MissedScheduledRunsAreListedNewestFirst) {
  Json missed =
      eval_json("[...document.querySelectorAll('#verpasste-laeufe li')].map(li => li.innerText)");
  EXPECT_EQ(missed, Json::array({"2026-12-06Sonntag: kein Lauf der geplanten Aufgabe",
                                 "2026-12-05Samstag: kein Lauf der geplanten Aufgabe"}));
  EXPECT_EQ(eval("document.querySelector('#verpasste-laeufe').previousElementSibling.id"),
            "letzter-lauf");
}

TEST_F(ArchiveOverviewBrowser, ChartsFollowTheLogSizes) {
  Json rows = eval_json(ROWS);
  ASSERT_EQ(rows.size(), 5u);
  // One step per stored week: 104 weeks less the two missing ones.
  EXPECT_EQ(rows[0]["periods"], 102);
  EXPECT_EQ(rows[2]["periods"], 24);
  EXPECT_EQ(rows[1]["periods"], 0);
  // The gap breaks the line (a second "M"), the doubled traffic raises it:
  // the heights after the jump lie in the upper half, those before below.
  const std::string path = rows[0]["path"];
  EXPECT_EQ(std::count(path.begin(), path.end(), 'M'), 2) << path;
  Json heights = eval_json(
      "[...document.querySelector('#raster tbody tr svg path').getAttribute('d')"
      ".matchAll(/[ V](\\d+)H/g)].map(m => Number(m[1]))");
  ASSERT_EQ(heights.size(), 102u);
  EXPECT_GT(heights[10].get<int>(), 50);
  EXPECT_LT(heights[100].get<int>(), 50);
  // The chart is drawn: it has a size on screen.
  EXPECT_EQ(
      eval("document.querySelector('#raster tbody tr svg').getBoundingClientRect().width > 100"),
      "True");
}

// At 1,280 pixels every column is on screen, the traffic column last, and
// each package with statistics shows its figures in its row: visits and
// page views of its newest 7 days, their end beside them when it lies
// before yesterday, and the link to its page.
TEST_F(ArchiveOverviewBrowser, EveryColumnFitsAndTheRowsShowTheirTraffic) {
  EXPECT_EQ(eval("window.innerWidth"), "1280");
  EXPECT_EQ(eval("document.documentElement.scrollWidth <= document.documentElement.clientWidth"),
            "True")
      << eval("document.documentElement.scrollWidth");
  EXPECT_EQ(eval("(r => r.scrollWidth <= r.clientWidth)(document.querySelector('.raster-rahmen'))"),
            "True")
      << eval("document.querySelector('.raster-rahmen').scrollWidth");
  EXPECT_EQ(eval("[...document.querySelectorAll('#raster thead th')].every(th => "
                 "th.getBoundingClientRect().right <= window.innerWidth)"),
            "True");
  EXPECT_EQ(eval("document.querySelector('#raster thead th:last-child').textContent"),
            "Zugriffe (letzte 7 Tage)");

  Json traffic = eval_json(
      "[...document.querySelectorAll('#raster tbody td.zugriffe')].map(td => td.innerText)");
  ASSERT_EQ(traffic.size(), 5u);
  // Row, package, the end of its 7 days when shown ("" for yesterday's).
  const std::vector<std::tuple<std::size_t, std::string, std::string>> rows = {
      {0, BASIC, "bis 2026-12-13"}, {2, PLUS, ""}, {3, SHOP, "bis 2026-11-22"}};
  for (const auto& [row, name, newest] : rows) {
    const std::string text = traffic[row];
    EXPECT_NE(text.find(" Besuche"), std::string::npos) << name << ": " << text;
    EXPECT_NE(text.find(" Seitenaufrufe"), std::string::npos) << name << ": " << text;
    EXPECT_NE(text.find("Statistik"), std::string::npos) << name << ": " << text;
    if (newest.empty()) {
      EXPECT_EQ(text.find("bis "), std::string::npos) << name << ": yesterday's figures\n" << text;
    } else {
      EXPECT_NE(text.find(newest), std::string::npos) << name << ": " << text;
    }
  }
  EXPECT_EQ(traffic[1], "keine Statistik");
  EXPECT_EQ(traffic[4], "keine Statistik");
  EXPECT_GT(std::stol(eval("document.querySelector('#raster tbody tr .besucher-7').textContent")),
            0);
}

// In a narrower window the grid keeps its last 13 weeks and says so, and
// still nothing needs scrolling sideways.
TEST_F(ArchiveOverviewBrowser, ANarrowWindowShowsTheNewerWeeksBesideTheFigures) {
  const Json window =
      core::cdp_command(page_ws(), "Browser.getWindowForTarget", Json::object(), 10.0);
  ASSERT_TRUE(window.contains("result")) << window.dump();
  auto resize = [&](int width) {
    core::cdp_command(page_ws(), "Browser.setWindowBounds",
                      Json{{"windowId", window["result"]["windowId"]},
                           {"bounds", {{"width", width}, {"height", 1000}}}},
                      10.0);
    return test::settles([&] { return eval("window.innerWidth") == std::to_string(width); });
  };
  constexpr const char* SHOWN = R"((() => ({
    weeks: [...document.querySelectorAll('#raster thead th')].filter(th => th.offsetWidth > 0)
      .map(th => th.textContent).slice(1, -2).join(' '),
    cells: [...document.querySelector('#raster tbody tr').querySelectorAll('td.k')]
      .filter(td => td.offsetWidth > 0).length,
    note: document.querySelector('.schmal').offsetHeight > 0,
    fits: document.documentElement.scrollWidth <= document.documentElement.clientWidth &&
      document.querySelector('.raster-rahmen').scrollWidth <=
        document.querySelector('.raster-rahmen').clientWidth
  }))())";
  ASSERT_TRUE(resize(1100));
  const Json narrow = eval_json(SHOWN);
  ASSERT_TRUE(resize(1280));
  EXPECT_EQ(narrow["weeks"], "39 40 41 42 43 44 45 46 47 48 49 50 51") << narrow.dump();
  EXPECT_EQ(narrow["cells"], 13) << narrow.dump();
  EXPECT_EQ(narrow["note"], true) << narrow.dump();
  EXPECT_EQ(narrow["fits"], true) << narrow.dump();
  const Json wide = eval_json(SHOWN);
  EXPECT_EQ(wide["cells"], 26) << wide.dump();
  EXPECT_EQ(wide["note"], false) << wide.dump();
}

TEST_F(ArchiveOverviewBrowser, LastRunLinksRelativeAndNothingIsLoaded) {
  EXPECT_EQ(eval("document.querySelector('#lauf-start').textContent"),
            "von der geplanten Aufgabe (--scheduled-task)");
  EXPECT_EQ(eval("document.querySelector('#lauf-pruefung').textContent"), "ERROR");
  Json links = eval_json(
      "[...document.querySelectorAll('#lauf-dateien a')].map(a => "
      "[a.getAttribute('href'), a.href.startsWith(location.href.replace(/[^/]*$/, ''))])");
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0][0], "olvara_batch_report.txt");
  EXPECT_EQ(links[1][0], "olvara_batch_run.log");
  EXPECT_EQ(links[2][0], "olvara_morgenlauf_pruefung.txt");
  for (const auto& link : links) EXPECT_EQ(link[1], true) << link.dump();
  EXPECT_EQ(eval("performance.getEntriesByType('resource').length"), "0");
  EXPECT_EQ(eval("document.scripts.length"), "0");

  if (const auto target = platform::get_env("OLVARA_ARCHIVE_SCREENSHOT")) {
    const std::string height = eval("document.documentElement.scrollHeight");
    Json shot = core::cdp_command(
        page_ws(), "Page.captureScreenshot",
        Json{{"format", "png"},
             {"captureBeyondViewport", true},
             {"clip",
              {{"x", 0}, {"y", 0}, {"width", 1280}, {"height", std::stoi(height)}, {"scale", 1}}}},
        20.0);
    write_file(platform::path_from_utf8(*target),
               base64_decode_strict(shot["result"]["data"].get<std::string>()));
  }
}
