// The assistant's two page scripts in a real Chromium, on small pages written
// into the tab, and its browser reading on the demo portal: what the pop-up
// closer clicks, which element the package click script finds, at which
// scroll positions it looks, and what it clicks in the end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assistant/browser_actions.hpp"
#include "assistant/package_actions.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/package.hpp"
#include "core/page_script.hpp"
#include "portal.hpp"
#include "tests/support/chromium.hpp"

using namespace olvara;
using namespace olvara::assistant;

namespace {

class AssistantScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { chromium_ = test::Chromium::start(); }
  static void TearDownTestSuite() { chromium_.reset(); }

  static int port() { return chromium_->port(); }
  static std::string eval(const std::string& script) { return core::cdp_evaluate(port(), script); }

  // Replaces the tab's page by `body`. Afterwards window.clicked lists the
  // ids of the elements that received a click, and window.tries the scroll
  // position (of #box, else of the document) at each search for the target
  // (each query with the click script's candidate selector).
  static void show(const std::string& body) {
    eval("document.open(); document.write(" +
         core::js_literal("<!DOCTYPE html><html><body style=\"margin:0\">" + body +
                          "</body></html>") +
         "); document.close(); ''");
    eval(R"((() => {
      window.clicked = [];
      window.tries = [];
      document.addEventListener('click', (e) => {
        window.clicked.push(e.target.id || e.target.tagName);
        e.preventDefault();
      }, true);
      if (!window.triesHooked) {
        window.triesHooked = true;
        const original = Document.prototype.querySelectorAll;
        Document.prototype.querySelectorAll = function (selector) {
          if (String(selector).includes('[data-testid]')) {
            const box = document.getElementById('box') || document.scrollingElement;
            window.tries.push(Math.round(box.scrollTop));
          }
          return original.call(this, selector);
        };
      }
      return '';
    })())");
  }

  static std::vector<std::string> clicked() {
    return Json::parse(eval("JSON.stringify(window.clicked)")).get<std::vector<std::string>>();
  }
  static std::vector<int> tries() {
    return Json::parse(eval("JSON.stringify(window.tries)")).get<std::vector<int>>();
  }

  static inline std::unique_ptr<test::Chromium> chromium_;
};

TEST_F(AssistantScripts, PopupCloserClicksFirstQualifyingControl) {
  struct Case {
    std::string name;
    std::string body;
    std::string answer;  // lower case and trimmed
    std::vector<std::string> clicked;
  };
  const std::vector<Case> cases = {
      {"no pop-up", R"(<a id="i" href="#">Impressum</a> <button id="s">Suchen</button>)", "", {}},
      {"accept all",
       R"(<p>Cookies?</p><button id="e">Einstellungen</button>)"
       R"(<button id="a">  Alle akzeptieren </button>)",
       "alle akzeptieren",
       {"a"}},
      // "ok" inside a word qualifies; the first control in the page wins,
      // whatever the order of the close words.
      {"ok inside a word",
       R"(<a id="c" href="#">Cookie-Hinweis</a><button id="x">Schließen</button>)",
       "cookie-hinweis",
       {"c"}},
      // Hidden controls do not count; aria-label when there is no text; an
      // SVG control is clicked by an event.
      {"hidden and labels",
       R"(<button style="display:none">Schließen</button>)"
       R"(<button style="visibility:hidden">OK</button>)"
       R"(<svg id="icon" aria-label="Dialog SCHLIESSEN" width="20" height="20">)"
       R"(<rect width="20" height="20"/></svg>)",
       "dialog schliessen",
       {"icon"}},
      {"title when nothing else",
       R"(<span role="button" id="t" title="Nicht jetzt" )"
       R"(style="display:inline-block;width:20px;height:20px"></span>)",
       "nicht jetzt",
       {"t"}},
  };
  for (const Case& c : cases) {
    show(c.body);
    EXPECT_EQ(controlled_browser_close_popups(port()), c.answer) << c.name;
    EXPECT_EQ(clicked(), c.clicked) << c.name;
  }
}

TEST_F(AssistantScripts, ClickScriptChoosesTargetAndClicksThroughLink) {
  const std::string eighty_more = "Beispiel GmbH " + std::string(79, 'x');
  const std::string eighty_one_more = "Beispiel GmbH " + std::string(80, 'y');
  struct Case {
    std::string name;
    std::string body;
    std::string label;
    std::string answer;
    std::vector<std::string> clicked;
  };
  const std::vector<Case> cases = {
      {"exact after contains, label with order number",
       R"(<a id="near" href="#">Beispiel GmbH Zweigstelle</a><a id="exact" href="#">Beispiel GmbH</a>)",
       "Beispiel GmbH [123456]",
       "Beispiel GmbH",
       {"exact"}},
      {"80 further characters",
       R"(<a id="near" href="#">)" + eighty_more + "</a>",
       "Beispiel GmbH",
       eighty_more,
       {"near"}},
      {"81 further characters",
       R"(<a id="far" href="#">)" + eighty_one_more + "</a>",
       "Beispiel GmbH",
       "",
       {}},
      {"hidden exact match",
       R"(<a style="display:none" href="#">Beispiel GmbH</a><a id="near" href="#">Beispiel  GmbH )"
       R"(Nord</a>)",
       "Beispiel GmbH",
       "Beispiel GmbH Nord",
       {"near"}},
      // The cell is the exact match; its link is what gets clicked.
      {"cell inside a link",
       R"(<a id="row" href="#"><table><tr><td id="cell">Beispiel GmbH</td><td>123456</td></tr>)"
       R"(</table></a>)",
       "Beispiel GmbH [123456]",
       "Beispiel GmbH 123456",
       {"row"}},
      // Without a clickable ancestor the element itself is clicked.
      {"plain cell",
       R"(<table><tr><td id="cell">Beispiel GmbH</td></tr></table>)",
       "Beispiel GmbH",
       "Beispiel GmbH",
       {"cell"}},
  };
  for (const Case& c : cases) {
    show(c.body);
    EXPECT_EQ(controlled_browser_click_text(port(), c.label), c.answer) << c.name;
    EXPECT_EQ(clicked(), c.clicked) << c.name;
  }
}

TEST_F(AssistantScripts, ClickScriptScrollPositions) {
  // A box whose end lies far below its top: twelve steps (the most), thirteen
  // positions, and the target comes into view only at the last. The box's
  // own text is too long to count as containing the target.
  show(R"(<div id="box" style="height:300px;overflow:auto"><p>)" + std::string(90, '-') +
       R"(</p><div style="height:100000px"></div><a id="far" href="#">Beispiel GmbH</a></div>)");
  const int end = std::stoi(eval("String(document.getElementById('box').scrollHeight - 300)"));
  EXPECT_EQ(controlled_browser_click_text(port(), "Beispiel GmbH"), "Beispiel GmbH");
  EXPECT_EQ(clicked(), std::vector<std::string>{"far"});
  std::vector<int> expected;
  for (int step = 0; step <= 12; ++step) expected.push_back((end * step + 6) / 12);
  EXPECT_EQ(tries(), expected);

  // Nothing can scroll: the document is still tried, twice at the top.
  show("<p>Andere Seite</p>");
  EXPECT_EQ(controlled_browser_click_text(port(), "Beispiel GmbH"), "");
  EXPECT_EQ(tries(), (std::vector<int>{0, 0}));
  EXPECT_EQ(clicked(), std::vector<std::string>{});
}

TEST(AssistantDemoPortal, PackageListFromBrowserAndPackageClick) {
  demo_portal::DemoPortal portal(demo_portal::default_scenario());
  portal.start(0);
  test::Chromium::Options options;
  options.start_url = portal.login_url();
  auto chromium = test::Chromium::start(options);
  const int port = chromium->port();
  const auto eval = [&](const std::string& script) { return core::cdp_evaluate(port, script); };

  const demo_portal::Scenario& scenario = portal.scenario();
  ASSERT_TRUE(test::log_in_by_hand(port, scenario.identity, scenario.password));
  ASSERT_TRUE(
      test::settles([&] { return eval("document.title") == "OLVARA Kundencenter - Alle Pakete"; }));

  // The consent overlay is still open. Its first button holds "ok" (in
  // "Cookies") and closes it as well as "Alle akzeptieren" would.
  EXPECT_EQ(close_popups_outcome(port),
            (ActionOutcome{LogLevel::Info, "Popup/Dialog geschlossen: nur notwendige cookies",
                           "Popup/Dialog geschlossen."}));

  // "Paketliste aus Browser": every package of the page, in page order.
  const std::vector<core::OlvaraPackage> packages =
      core::parse_olvara_packages(read_browser_text(port));
  ASSERT_EQ(packages.size(), scenario.packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    EXPECT_EQ(packages[i].name, scenario.packages[i].name()) << i;
    EXPECT_EQ(packages[i].order_number, scenario.packages[i].order_number) << i;
    EXPECT_EQ(packages[i].identifiers, scenario.packages[i].domains) << i;
  }
  EXPECT_EQ(package_list_log_lines(packages, SOURCE_CONTROLLED_BROWSER)[2],
            "Paket: OLVARA Server Linux [87654321] - mustermann-cloud.net");

  // "Paket öffnen" for the second package (its name spans two lines on the page).
  EXPECT_EQ(open_package_outcome(port, packages[1].label()),
            (ActionOutcome{LogLevel::Info, "Paket im Browser angeklickt: " + packages[1].label(),
                           "Paket geöffnet: " + packages[1].label()}));
  ASSERT_TRUE(test::settles(
      [&] { return eval("document.title") == "OLVARA Kundencenter - OLVARA Server Linux"; }));

  // "Statistik prüfen" on that package's page.
  ASSERT_TRUE(test::settles([&] { return shows_statistics_button(core::chrome_page_text(port)); }));
  EXPECT_EQ(connection_check_outcome(port).status, "Steuerbarer Browser erreichbar.");
}

}  // namespace
