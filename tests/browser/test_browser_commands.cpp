// The batch's browser commands against a real Chromium with real tabs: tab
// clean-up, keeping the tab of a portal page, resetting to an address, window
// placement, and how protocol errors and evaluation results come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "batch/browser_commands.hpp"
#include "batch/run_health.hpp"
#include "core/devtools.hpp"
#include "core/json.hpp"
#include "core/portal.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/local_http.hpp"

using namespace olvara;
using namespace olvara::batch;

namespace {

class BrowserCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<test::LocalHttpServer>();
    // A page titled by its query value "t".
    server_->routes().Get("/page", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
                          req.get_param_value("t") + "</title></head><body>Seite</body></html>",
                      "text/html; charset=utf-8");
    });
    server_->start();
    chromium_ = test::Chromium::start();
  }

  static void TearDownTestSuite() {
    chromium_.reset();
    server_.reset();
  }

  // Every test starts from one tab showing a neutral page.
  void SetUp() override {
    std::vector<Json> tabs = page_tabs();
    if (tabs.empty()) {
      open_tab("Start");
      tabs = page_tabs();
    }
    for (std::size_t i = 1; i < tabs.size(); ++i) close_target(tabs[i].value("id", ""));
    wait_until([] { return page_tabs().size() == 1; }, 10.0, "tabs did not close", 0.1);
  }

  static int port() { return chromium_->port(); }

  // The address of a page with that title, written as the browser shows it.
  static std::string page_url(const std::string& title, const std::string& query = "") {
    std::string encoded;
    for (const char c : title) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    return server_->url("/page?" + query + (query.empty() ? "" : "&") + "t=" + encoded);
  }

  static std::vector<Json> page_tabs() {
    std::vector<Json> tabs;
    for (const Json& tab : core::chrome_debug_tabs(port())) {
      if (tab.value("type", "") == "page") tabs.push_back(tab);
    }
    return tabs;
  }

  static std::vector<std::string> page_titles() {
    std::vector<std::string> titles;
    for (const Json& tab : page_tabs()) titles.push_back(tab.value("title", ""));
    std::sort(titles.begin(), titles.end());
    return titles;
  }

  // Opens the page with that title in a new tab and waits until it shows its
  // own title (a loading tab carries a title made from its address); returns
  // the tab. (Through the browser target: the endpoint's "/json/new?" cuts an
  // address at its first "&".)
  static Json open_tab(const std::string& title, const std::string& query = "") {
    const std::string url = page_url(title, query);
    core::cdp_command(chromium_->browser_ws_url(), "Target.createTarget", Json{{"url", url}}, 5.0);
    Json found;
    wait_until(
        [&] {
          for (const Json& tab : page_tabs()) {
            if (tab.value("url", "") == url && tab.value("title", "") == title) {
              found = tab;
              return true;
            }
          }
          return false;
        },
        15.0, "tab did not open: " + url, 0.1);
    return found;
  }

  static void close_target(const std::string& id) {
    core::cdp_command(chromium_->browser_ws_url(), core::browser::TARGET_CLOSE_TARGET,
                      Json{{"targetId", id}}, 5.0);
  }

  // Waits until the page tabs carry exactly these titles (in any order).
  static bool titles_become(std::vector<std::string> expected) {
    std::sort(expected.begin(), expected.end());
    try {
      wait_until([&] { return page_titles() == expected; }, 10.0, "titles", 0.1);
      return true;
    } catch (const TimeoutError&) {
      return false;
    }
  }

  static inline std::unique_ptr<test::LocalHttpServer> server_;
  static inline std::unique_ptr<test::Chromium> chromium_;
};

TEST_F(BrowserCommands, CloseExtraTabsKeepsThePortalTab) {
  open_tab("Beispielseite");
  open_tab("OLVARA Kundencenter");
  EXPECT_TRUE(close_extra_debug_tabs(port()));
  EXPECT_TRUE(titles_become({"OLVARA Kundencenter"})) << testing::PrintToString(page_titles());

  // Of two portal tabs, the one whose id sorts first survives.
  const Json second = open_tab("OLVARA Zweites Fenster");
  std::vector<Json> tabs = page_tabs();
  ASSERT_EQ(tabs.size(), 2u);
  const Json& first_by_id = tabs[0].value("id", "") < tabs[1].value("id", "") ? tabs[0] : tabs[1];
  EXPECT_TRUE(close_extra_debug_tabs(port()));
  EXPECT_TRUE(titles_become({first_by_id.value("title", "")}))
      << testing::PrintToString(page_titles());
  (void)second;
}

TEST_F(BrowserCommands, ActivateSingleTabByQueryPrefersTheNode) {
  open_tab("Liste ohne Knoten", "cID=0&node=kds_Other");
  open_tab("Paketliste", "sessionID=s1&cID=0&node=kds_CustomerEntryPage");
  open_tab("Anderes Paket", "cID=7&node=kds_CustomerEntryPage");
  const std::size_t before = page_tabs().size();

  // No tab with that cID: nothing is closed.
  EXPECT_FALSE(activate_single_tab_by_query(port(), "99", "kds_CustomerEntryPage"));
  EXPECT_EQ(page_tabs().size(), before);

  EXPECT_TRUE(activate_single_tab_by_query(port(), "0", "kds_CustomerEntryPage"));
  EXPECT_TRUE(titles_become({"Paketliste"})) << testing::PrintToString(page_titles());
}

TEST_F(BrowserCommands, ResetToUrlLeavesOneTabShowingTheAddress) {
  open_tab("Beispielseite");
  open_tab("OLVARA Kundencenter");
  const std::string target = page_url("OLVARA Login", "x=1");
  reset_debug_browser_to_url(port(), target);
  EXPECT_TRUE(titles_become({"OLVARA Login"})) << testing::PrintToString(page_titles());
  EXPECT_EQ(page_tabs().at(0).value("url", ""), target);
}

TEST_F(BrowserCommands, WithoutAnyTabWindowPlacementFailsAndResetOpensATab) {
  close_target(page_tabs().at(0).value("id", ""));
  wait_until([] { return page_tabs().empty(); }, 10.0, "last tab did not close", 0.1);
  ASSERT_TRUE(core::chrome_debug_available(port())) << "the browser ended with its last tab";

  RUN_HEALTH.reset();
  EXPECT_FALSE(normalize_debug_browser_window(port()));
  EXPECT_EQ(RUN_HEALTH.get("window_maximize_attempted"), HealthValue(true));
  EXPECT_EQ(RUN_HEALTH.get("window_maximized"), HealthValue(false));

  // No page tab to navigate: the address opens in a new tab.
  reset_debug_browser_to_url(port(), page_url("OLVARA Neu"));
  EXPECT_TRUE(titles_become({"OLVARA Neu"})) << testing::PrintToString(page_titles());
}

TEST_F(BrowserCommands, WindowPlacementWithATabMaximises) {
  RUN_HEALTH.reset();
  EXPECT_TRUE(normalize_debug_browser_window(port()));
  EXPECT_EQ(RUN_HEALTH.get("window_maximized"), HealthValue(true));
}

TEST_F(BrowserCommands, ProtocolErrorsFailCommandsButNotEvaluations) {
  try {
    page_command(port(), "Page.noSuchMethod");
    FAIL() << "no error";
  } catch (const CdpProtocolError& error) {
    EXPECT_EQ(error.code(), -32601);
    EXPECT_NE(error.protocol_message().find("Page.noSuchMethod"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("-32601"), std::string::npos);
    EXPECT_STREQ(error.type_name(), "RuntimeError");
  }
  EXPECT_THROW(browser_command(port(), core::browser::TARGET_CLOSE_TARGET,
                               Json{{"targetId", "not-a-target"}}),
               CdpProtocolError);

  EXPECT_EQ(eval_js(port(), "1 === 1"), "True");
  EXPECT_NE(eval_js(port(), "(() => { throw new Error('kaputt'); })()").find("Error: kaputt"),
            std::string::npos);
  EXPECT_EQ(eval_js(port(), "undefined"), "");
}

}  // namespace
