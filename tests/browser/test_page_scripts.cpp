// The batch's page scripts in a real Chromium against the small pages in
// tests/fixtures/navigation/: the prelude's helpers, the overlay closer, the
// package-list snapshot and the controls that lead to the log files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "batch/browser_commands.hpp"
#include "batch/navigation.hpp"
#include "batch/run_health.hpp"
#include "core/devtools.hpp"
#include "core/json.hpp"
#include "core/portal.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/local_http.hpp"

using namespace olvara;
using namespace olvara::batch;

namespace {

// The window height the scroll-step numbers below are worked out for.
constexpr int WINDOW_INNER_HEIGHT = 1000;

class PageScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<test::LocalHttpServer>();
    server_->routes().set_mount_point("/fixtures", OLVARA_SOURCE_DIR "/tests/fixtures/navigation");
    server_->start();
    chromium_ = test::Chromium::start();
    set_inner_height(WINDOW_INNER_HEIGHT);
  }

  static void TearDownTestSuite() {
    chromium_.reset();
    server_.reset();
  }

  static int port() { return chromium_->port(); }

  static void show(const std::string& fixture) {
    test::show_page(port(), server_->url("/fixtures/" + fixture));
  }

  // Runs `body` after the prelude inside an asynchronous function and
  // returns its (JSON) answer parsed.
  static Json run_with_prelude(const std::string& body) {
    const std::string answer =
        eval_js(port(), "(async () => {\n" + normalize_js_helpers() + "\n" + body + "\n})()");
    return Json::parse(answer);
  }

  // Sizes the browser window so that the page sees the given inner height.
  static void set_inner_height(int height) {
    show("visible.html");
    const Json tab = *core::choose_olvara_tab(core::chrome_debug_tabs(port()));
    const Json window = browser_command(port(), core::browser::BROWSER_GET_WINDOW_FOR_TARGET,
                                        Json{{"targetId", tab.value("id", "")}});
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int chrome = std::stoi(eval_js(port(), "window.outerHeight - window.innerHeight"));
      browser_command(port(), core::browser::BROWSER_SET_WINDOW_BOUNDS,
                      Json{{"windowId", window["windowId"]},
                           {"bounds", {{"windowState", "normal"}, {"height", height + chrome}}}});
      if (std::stoi(eval_js(port(), "window.innerHeight")) == height) return;
    }
  }

  static inline std::unique_ptr<test::LocalHttpServer> server_;
  static inline std::unique_ptr<test::Chromium> chromium_;
};

TEST_F(PageScripts, CleanLowersStripsDiacriticsAndCollapsesWhitespace) {
  show("visible.html");
  const Json cases = Json::array({
      Json::array({"Auswahl bestätigen", "auswahl bestatigen"}),
      Json::array({"Zustimmen und schließen", "zustimmen und schliessen"}),
      // Decomposed umlaut, capital sharp s, no-break space and line breaks.
      Json::array({"  U\u0308BERPRU\u0308FEN\u00a0SIE\n\tIHRE  STRA\u1e9eE ",
                   "uberprufen sie ihre strasse"}),
      Json::array({nullptr, ""}),
  });
  const Json results =
      run_with_prelude("const cases = " + cases.dump() +
                       ";\nreturn JSON.stringify(cases.map(([input]) => clean(input)));");
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i], cases[i][1]) << "input " << cases[i][0];
  }
}

TEST_F(PageScripts, VisibleTestsBoxAndStyleOnly) {
  show("visible.html");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain", true},        {"display-none", false},         {"visibility-hidden", false},
      {"zero-height", false}, {"transparent", true},           {"far-below", true},
      {"covered", true},      {"inside-hidden-parent", false},
  };
  const Json results = run_with_prelude(
      "const ids = " +
      Json(std::vector<std::string>{"plain", "display-none", "visibility-hidden", "zero-height",
                                    "transparent", "far-below", "covered", "inside-hidden-parent"})
          .dump() +
      ";\nreturn JSON.stringify(ids.map((id) => visible(document.getElementById(id))));");
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i].get<bool>(), cases[i].second) << cases[i].first;
  }
}

TEST_F(PageScripts, ScanPageVisitsEvenlySpacedPositions) {
  ASSERT_EQ(eval_js(port(), "String(window.innerHeight)"), std::to_string(WINDOW_INNER_HEIGHT));
  struct Case {
    std::string fixture;
    std::string scroller;  // expression of the element whose scroll position is recorded
    std::vector<int> positions;
  };
  // 10,000 px in a 1,000 px window: steps of at most 650 px, ceil(10000 / 650) = 16
  // steps, 17 positions, after one look before any scrolling.
  std::vector<int> tall = {0};
  for (int step = 0; step <= 16; ++step) tall.push_back(10000 * step / 16);
  const std::vector<Case> cases = {
      {"scan_tall_container.html", "document.getElementById('box')", tall},
      // Nothing scrolls by more than 30 px: the document itself, at 0 and at its end.
      {"scan_short_page.html", "document.scrollingElement", {0, 0, 20}},
  };
  for (const Case& c : cases) {
    show(c.fixture);
    const Json seen = run_with_prelude(
        "const box = " + c.scroller +
        ";\nconst seen = [];\n"
        "const found = await scanPage(() => { seen.push(box.scrollTop); return null; });\n"
        "return JSON.stringify({ found, seen });");
    EXPECT_TRUE(seen["found"].is_null()) << c.fixture;
    EXPECT_EQ(seen["seen"].get<std::vector<int>>(), c.positions) << c.fixture;
  }
}

TEST_F(PageScripts, OverlayThatComesBackIsClickedFiveTimes) {
  show("overlay_returns.html");
  const std::string clicked = close_olvara_overlays(port());
  EXPECT_EQ(clicked,
            "Alle akzeptieren, Alle akzeptieren, Alle akzeptieren, Alle akzeptieren, "
            "Alle akzeptieren");
  EXPECT_EQ(eval_js(port(), "String(window.acceptClicks)"), "5");
}

TEST_F(PageScripts, SnapshotKeepsOneEntryPerTextAndAddress) {
  show("package_links.html");
  const PageSnapshot snapshot = package_page_snapshot(port());
  const std::string base = server_->url("/pkg");
  // The later "OLVARA HOSTING BASIC" has the same cleaned text and address as
  // the first link: it replaces that entry in its place.
  const std::vector<LinkEntry> expected = {
      {"OLVARA HOSTING BASIC", base + "?cID=1&node=kds_Package"},
      {"Olvara Hosting Pro", base + "?cID=3&node=kds_Package"},
      {"OLVARA Hosting Basic", base + "?cID=1&node=kds_Other"},
  };
  EXPECT_EQ(snapshot.links, expected);
  EXPECT_NE(snapshot.text.find("Alle Pakete"), std::string::npos);
}

TEST_F(PageScripts, StatisticControlPreference) {
  struct Case {
    std::string fixture;
    std::string answer;
    std::string title;  // after activation; the page's own title when it navigated
    std::string node;   // node of the address afterwards
  };
  const std::vector<Case> cases = {
      // A visible "verwalten" button wins over a hidden link to the statistics.
      {"statistic_manage_and_hidden_link.html", "Statistik verwalten", "verwalten geklickt", ""},
      // Only the hidden link: it is followed.
      {"statistic_hidden_link_only.html", "Zur Statistik", "OLVARA Statistik", "kds_Statistic"},
      // A visible "anzeigen" control wins over "verwalten"; a hidden one does
      // not count; its "#" target is clicked, not followed.
      {"statistic_show_and_manage.html", "Statistik anzeigen", "anzeigen geklickt", ""},
  };
  for (const Case& c : cases) {
    show(c.fixture);
    EXPECT_EQ(click_statistic(port()), c.answer) << c.fixture;
    const bool settled = [&] {
      try {
        wait_until([&] { return eval_js(port(), "document.title") == c.title; }, 10.0, "title");
        return true;
      } catch (const TimeoutError&) {
        return false;
      }
    }();
    EXPECT_TRUE(settled) << c.fixture << ": title " << eval_js(port(), "document.title");
    EXPECT_EQ(current_page_location(port()).node, c.node) << c.fixture;
  }
}

TEST_F(PageScripts, HashLinkIsClickedRatherThanFollowed) {
  show("logfiles_hash_link.html");
  const std::string address = eval_js(port(), "location.href");
  RUN_HEALTH.reset();

  EXPECT_EQ(click_logfiles(port()), "Logfiles");
  EXPECT_EQ(eval_js(port(), "document.title"), "Logfiles geklickt");
  EXPECT_EQ(eval_js(port(), "location.href"), address);
  EXPECT_EQ(RUN_HEALTH.get("logfiles_click_count"), HealthValue(std::int64_t{1}));
}

}  // namespace
