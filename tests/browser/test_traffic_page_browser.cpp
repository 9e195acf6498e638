// The package statistics page in a real Chromium, opened from file:// as a
// user opens it from the package folder: its figures and charts show what
// the logs hold, names with markup stay text, nothing is loaded, and the
// archive overview links to it and back. With OLVARA_STATISTICS_SCREENSHOT
// set, the page is also saved there as a PNG picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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

// The markup and the ampersand are part of the package name on purpose: if the page wrote the name
// unescaped, the checks on the heading and on the title would see an element or a changed text.
const std::string SHOP = "Shop <b>Sommer</b> & Co [41000004]";
const std::string YOUNG = "OLVARA Hosting Start [41000005]";

// Drops the two dashes of the ISO text by taking the characters at 0 to 3, 5 to 6 and 8 to 9:
// "2026-12-07" becomes "20261207", the form used in log file names.
std::string compact(Day day) {
  std::string text = day_text(day);
  return text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
}

// One archive and one browser serve the whole suite, held in static members because building them
// is slow work shared by the tests. The first two tests read the page that SetUpTestSuite opened
// without navigating to it, while the second ends on the overview; they therefore depend on
// running in the order written. The third opens its pages itself. Scripts go through eval to
// whichever tab page_ws finds.
class TrafficPageBrowser : public ::testing::Test {
 protected:
  // The order matters: the logs must lie in their folders before the statistics step summarises
  // them, the overview takes up the figures and links of that step, and the browser starts last
  // because it opens a finished page.
  static void SetUpTestSuite() {
    root_ = test::make_temp_dir("olvara-traffic-page");
    folder_ = root_ / platform::path_from_utf8(safe_folder_name(SHOP));
    // Twelve weekly logs of a generated busy site, traffic growing.
    const Day first = Day{chr::year{2026} / 9 / 21};
    // Week 0 starts on Monday 2026-09-21 and week 11 on 2026-12-07, so the logs cover 84 days
    // without a gap. The first generator argument grows from 3000 to 7400, and the last one
    // differs for each week so that the weeks are not copies of each other.
    for (int w = 0; w < 12; ++w) {
      const Day monday = first + chr::days{7 * w};
      std::string text = bench::generated_log_text(3000 + 400 * w, 7, day_text(monday),
                                                   static_cast<std::uint64_t>(w + 1));
      if (w == 11) {
        // A path with markup and a cut-off copy of the last week.
        for (int i = 0; i < 200; ++i) {
          // These lines join the text before either file of the week is packed, so the complete
          // file holds them too. Their day, 13 December, is the last one of the week 7 to 13
          // December, and the 200 repeats lift the path into the not-found list.
          text +=
              "192.0.2.1 - - [13/Dec/2026:12:00:00 +0100] \"GET /<script>alert(1)</script> "
              "HTTP/1.1\" 404 0 \"-\" \"-\"\n";
        }
        // Half of a gzip stream has a valid start but no end, which is what an interrupted
        // download leaves. It covers the same week as the complete file, so the page has to show
        // both and tell them apart.
        const std::string gz = test::gzip(text);
        write_file(folder_ / ("access_log_" + compact(monday) + "-" +
                              compact(monday + chr::days{6}) + " (2).gz"),
                   gz.substr(0, gz.size() / 2));
      }
      write_file(folder_ / ("access_log_" + compact(monday) + "-" + compact(monday + chr::days{6}) +
                            ".gz"),
                 test::gzip(text));
    }
    // A package with its first week of logs only.
    young_ = root_ / platform::path_from_utf8(safe_folder_name(YOUNG));
    write_file(young_ / "access_log_20261207-20261213.gz",
               test::gzip(bench::generated_log_text(700, 7, "2026-12-07", 99)));
    OverviewRun last;
    last.run.started_at = "2026-12-16T06:00:05";
    last.run.ended_at = "2026-12-16T06:04:12";
    last.run.packages = {{SHOP, "downloaded", "OK", "access_log_20261207-20261213.gz", 1},
                         {YOUNG, "downloaded", "OK", "access_log_20261207-20261213.gz", 1}};
    // 14 new summaries are the 12 weekly files and the cut-off copy of the first package, plus the
    // single file of the second one.
    StatisticsStepResult step = run_statistics_step(root_, {SHOP, YOUNG});
    ASSERT_EQ(step.new_summaries, 14);
    overview_ = write_archive_overview(root_, {last.run}, last);

    test::Chromium::Options options;
    options.start_url = "file://" + platform::path_to_utf8(folder_ / PACKAGE_PAGE_FILE_NAME);
    // The fixed width keeps the layout the same on each machine: the chart width check and the
    // 1240 wide screenshot clip rely on it.
    options.extra_args = {"--window-size=1240,1000", "--hide-scrollbars"};
    chromium_ = test::Chromium::start(options);
    // The ready state alone would not do, as the blank page of a new tab can be complete as well.
    // Waiting for the title too makes sure that this page is the one loaded.
    ASSERT_TRUE(test::settles([] {
      return eval("document.readyState + ' ' + document.title") ==
             "complete OLVARA Statistik: " + SHOP;
    }));
  }
  static void TearDownTestSuite() {
    chromium_.reset();
    fs::remove_all(root_);
  }

  static std::string page_ws() {
    for (const auto& tab : core::chrome_debug_tabs(chromium_->port())) {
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
  // The script is put inside a call of JSON.stringify, so it must be a single expression;
  // statements need a function that is called on the spot.
  static Json eval_json(const std::string& script) {
    return Json::parse(eval("JSON.stringify(" + script + ")"));
  }
  static void open(const fs::path& file) {
    core::cdp_command(page_ws(), "Page.navigate",
                      Json{{"url", "file://" + platform::path_to_utf8(file)}}, 10.0);
    ASSERT_TRUE(test::settles([] { return eval("document.readyState") == "complete"; }));
  }

  static fs::path root_;
  static fs::path folder_;
  static fs::path young_;
  static fs::path overview_;
  static std::unique_ptr<test::Chromium> chromium_;
};

fs::path TrafficPageBrowser::root_;
fs::path TrafficPageBrowser::folder_;
fs::path TrafficPageBrowser::young_;
fs::path TrafficPageBrowser::overview_;
std::unique_ptr<test::Chromium> TrafficPageBrowser::chromium_;

}  // namespace

TEST_F(TrafficPageBrowser, FiguresChartsAndListsShowWhatTheLogsHold) {
  EXPECT_EQ(eval("document.querySelector('#paket').textContent"), SHOP)
      << "markup in the name shows as text";
  // The name contains a b element as text, so a count of 0 shows that it was not parsed as markup.
  EXPECT_EQ(eval("document.querySelectorAll('h1 b').length"), "0");
  // The page groups thousands with dots. They are removed first because stol stops at the first
  // character that is no digit: "12.345" would be read as 12.
  const long visitors =
      std::stol(eval("document.querySelector('#zahl-besucher').textContent.replaceAll('.', '')"));
  EXPECT_GT(visitors, 1000);
  // A line per series with a point for each of the 84 days.
  Json points = eval_json(
      "[...document.querySelectorAll('#chart-besucher path')].map(p => "
      "(p.getAttribute('d').match(/[ML]/g) || []).length)");
  // Each M or L command in a path sets one point, so the count is the number of days drawn: 12
  // weeks of 7 days give 84 in both lines.
  EXPECT_EQ(points, Json::array({84, 84}));
  EXPECT_EQ(eval("document.querySelectorAll('#chart-bytes rect').length"), "84");
  EXPECT_EQ(eval("document.querySelectorAll('#chart-status g').length"), "12")
      << "weeks with figures";
  EXPECT_EQ(eval("document.querySelectorAll('#chart-stunden rect').length"), "24");
  EXPECT_EQ(eval("document.querySelectorAll('#top-seiten tbody tr').length"), "20");
  EXPECT_EQ(eval("document.querySelector('#familien tbody tr td').textContent"), "Chrome");
  // The width comes from the real layout, so a chart that is present but collapsed fails here. A
  // JavaScript true arrives from eval as the text "True".
  EXPECT_EQ(eval("document.querySelector('#chart-besucher').getBoundingClientRect().width > 600"),
            "True");
  // The path with markup is a text in the not-found list.
  EXPECT_EQ(eval("[...document.querySelectorAll('#top-404 td.name')].some(td => "
                 "td.textContent === '/<script>alert(1)</script>')"),
            "True");
  // Files newest first, the cut-off copy marked.
  Json files = eval_json(
      "[...document.querySelectorAll('#logdateien tbody tr')].map(tr => [...tr.cells].map(c => "
      "c.textContent))");
  // 12 weekly files and the cut-off copy make 13 rows. The two files of the last week share rows 0
  // and 1 with the complete one first, and row 12 is the oldest week. Cell 1 holds the period and
  // cell 5 the state.
  ASSERT_EQ(files.size(), 13u);
  EXPECT_EQ(files[0][0], "access_log_20261207-20261213.gz");
  EXPECT_EQ(files[1][0], "access_log_20261207-20261213 (2).gz");
  EXPECT_EQ(files[1][5], "unvollstaendig");
  EXPECT_EQ(files[0][5], "vollstaendig");
  EXPECT_EQ(files[12][1], "2026-09-21 bis 2026-09-27");
}

TEST_F(TrafficPageBrowser, NothingIsLoadedAndTheOverviewLinksBothWays) {
  // Resource entries cover what a page fetches besides itself, such as styles, pictures and fonts;
  // the document has an entry of another type and does not count.
  EXPECT_EQ(eval("performance.getEntriesByType('resource').length"), "0");
  EXPECT_EQ(eval("document.scripts.length"), "0");
  if (const auto target = platform::get_env("OLVARA_STATISTICS_SCREENSHOT")) {
    // The full height of the document is read first, so that the clip takes in the part below the
    // 1000 pixel high window as well.
    const std::string height = eval("document.documentElement.scrollHeight");
    Json shot = core::cdp_command(
        page_ws(), "Page.captureScreenshot",
        Json{{"format", "png"},
             {"captureBeyondViewport", true},
             {"clip",
              {{"x", 0}, {"y", 0}, {"width", 1240}, {"height", std::stoi(height)}, {"scale", 1}}}},
        20.0);
    write_file(platform::path_from_utf8(*target),
               base64_decode_strict(shot["result"]["data"].get<std::string>()));
  }
  // The href property is absolute and percent-encoded, so it is decoded before the comparison with
  // a plain path.
  const std::string back =
      eval("decodeURIComponent(document.querySelector('#zur-uebersicht').href)");
  EXPECT_EQ(back, "file://" + platform::path_to_utf8(overview_));

  open(overview_);
  // Reads the first cell with figures in the first row, which the link check ties to the first
  // package. A path text of more than 100 characters means a drawn line and not just a starting
  // point.
  Json cell = eval_json(
      "(() => { const td = document.querySelector('#raster tbody tr td.zugriffe'); return {"
      "visitors: td.querySelector('.besucher-7').textContent, link: "
      "decodeURIComponent(td.querySelector('a.statistik').href), line: td.querySelector('svg "
      "path').getAttribute('d')"
      ".length > 100}; })()");
  EXPECT_EQ(cell["link"], "file://" + platform::path_to_utf8(folder_ / PACKAGE_PAGE_FILE_NAME));
  EXPECT_GT(std::stol(cell["visitors"].get<std::string>()), 1000);
  EXPECT_EQ(cell["line"], true);
  EXPECT_EQ(eval("performance.getEntriesByType('resource').length"), "0");
}

// The charts start at the first day with figures: twelve weeks of logs fill
// them from their left edge, and a package with one week of logs shows it
// in 4 weeks, not as a sliver of 26. The 7 days' visitors are named as the
// sum of each day's visitors.
TEST_F(TrafficPageBrowser, ChartsStartAtTheFirstDayWithFigures) {
  // An arrow function called on the spot, so that the whole object is one expression for
  // eval_json. For "start" the path is cut at its first L, which leaves the M command with the
  // first point.
  constexpr const char* SHOWN = R"((() => ({
    axis: document.querySelector('#chart-besucher + .achse span').textContent,
    box: document.querySelector('#chart-besucher').getAttribute('viewBox'),
    start: document.querySelector('#chart-besucher path').getAttribute('d').split('L')[0],
    weeks: document.querySelector('#chart-status').getAttribute('viewBox'),
    bars: document.querySelectorAll('#chart-status g').length,
    sum: document.querySelector('#zahl-seitenaufrufe-26').parentElement.textContent,
    visits: document.querySelector('#zahl-besucher').parentElement.textContent
  }))())";
  struct Case {
    fs::path folder;
    const char* axis;   // first shown day
    const char* box;    // days shown, 10 units each
    const char* start;  // the first point of the visitors' line
    const char* weeks;  // calendar weeks shown, 10 units each
    int bars;           // weeks with figures
    const char* sum;
  };
  // A day is 10 units wide with its point in the middle, so 84 days give 840 and the first point
  // lies at 5. The young package shows 28 days from 2026-11-16; its first log day, 2026-12-07,
  // comes 21 days later, at 21 * 10 + 5 = 215. Its 4 weeks give a width of 40 with a single bar.
  for (const Case& c : {Case{folder_, "2026-09-21", "0 0 840 100", "M5 ", "0 0 120 100", 12,
                             "Seitenaufrufe in 12 Wochen"},
                        Case{young_, "2026-11-16", "0 0 280 100", "M215 ", "0 0 40 100", 1,
                             "Seitenaufrufe in 4 Wochen"}}) {
    open(c.folder / PACKAGE_PAGE_FILE_NAME);
    const Json shown = eval_json(SHOWN);
    EXPECT_EQ(shown["axis"], std::string(c.axis)) << shown.dump();
    EXPECT_EQ(shown["box"], std::string(c.box)) << shown.dump();
    // A search from the end limited to position 0 tests for a prefix. The space in "M5 " keeps a
    // start such as "M55" from matching.
    EXPECT_EQ(shown["start"].get<std::string>().rfind(c.start, 0), 0u) << shown.dump();
    EXPECT_EQ(shown["weeks"], std::string(c.weeks)) << shown.dump();
    EXPECT_EQ(shown["bars"], c.bars) << shown.dump();
    EXPECT_NE(shown["sum"].get<std::string>().find(c.sum), std::string::npos) << shown.dump();
    EXPECT_NE(shown["visits"].get<std::string>().find("Besuche (Besucher pro Tag, summiert) in 7 "
                                                      "Tagen"),
              std::string::npos)
        << shown.dump();
  }
}
