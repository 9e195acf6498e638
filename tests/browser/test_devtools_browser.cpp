// The DevTools channel against a real Chromium: tab choice among real tabs,
// evaluation results, page text and opening tabs through "/json/new?".
// Pages come from a small HTTP server on 127.0.0.1 run by the test.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/portal.hpp"
#include "tests/support/chromium.hpp"

using namespace olvara;
using namespace olvara::core;

namespace {

using test::eventually;

// Title and body go into the markup unescaped, so a caller with text from outside must pass it
// through html_escape first, as the /echo route does. The charset tag makes the browser read
// umlauts as UTF-8.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body>" + body + "</body></html>";
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Quotes stay as they are, which is enough for element text but not for
// attribute values.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One HTTP server and one browser serve the whole suite, so tabs are state that tests could pass
// on to each other. SetUp notes the blank start tab and TearDown closes the other page tabs, which
// keeps one test's pages out of the next test's tab choice.
class DevtoolsBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<httplib::Server>();
    server_->Get("/portal/list", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("OLVARA Kundencenter - Alle Pakete",
                           "<h1>Alle Pakete</h1><p>OLVARA Hosting Basic</p><p>123456789</p>"),
                      "text/html; charset=utf-8");
    });
    server_->Get("/portal/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("OLVARA Login", "<label>Benutzername oder Kundennummer</label>"),
                      "text/html; charset=utf-8");
    });
    server_->Get("/other", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("Beispielseite", "<p>Nichts von Belang</p>"),
                      "text/html; charset=utf-8");
    });
    // The server has already decoded the query when q is read, so the page shows the value that
    // arrived, not its encoded form.
    server_->Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(page("Echo", "<pre>" + html_escape(req.get_param_value("q")) + "</pre>"),
                      "text/html; charset=utf-8");
    });
    // Binding comes before the thread starts because local() needs the chosen port number for its
    // addresses.
    http_port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(http_port_, 0);
    // listen_after_bind() blocks until stop() is called, hence the separate thread.
    server_thread_ = std::thread([] { server_->listen_after_bind(); });
    chromium_ = test::Chromium::start();
  }

  // The order matters: stop() makes the listening thread return, join() waits for that, and only
  // then may the server object it was using be destroyed.
  static void TearDownTestSuite() {
    chromium_.reset();
    server_->stop();
    server_thread_.join();
    server_.reset();
  }

  void TearDown() override { close_tabs_except(blank_id_); }

  // The id must be looked up for each test, since gtest builds a new fixture object every time and
  // blank_id_ starts out empty.
  void SetUp() override {
    // The start page (about:blank) stays; every test opens its own tabs.
    for (const Json& tab : chrome_debug_tabs(port())) {
      if (tab.value("url", "") == "about:blank") blank_id_ = tab.value("id", "");
    }
  }

  static int port() { return chromium_->port(); }
  // The path is appended unchanged and must begin with "/"; blanks or umlauts in it stay
  // unencoded.
  static std::string local(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
  }

  // Waits until a tab titled `title` is listed and returns it.
  static Json wait_for_tab(const std::string& title) {
    // Keeps its default value if no tab turns up in time. The failure is then recorded with
    // EXPECT_TRUE, because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    Json found;
    const bool loaded = eventually([&] {
      for (const Json& tab : chrome_debug_tabs(port())) {
        // The first exact match wins, so a title must be unique among the open tabs; otherwise
        // create_tab could return an older tab.
        if (tab.value("title", "") == title) {
          found = tab;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(loaded) << "no tab titled " << title;
    return found;
  }

  // Opens `url` exactly as given (through the browser target, not through
  // the endpoint's address encoding) and waits for its title.
  static Json create_tab(const std::string& url, const std::string& title) {
    cdp_command(chromium_->browser_ws_url(), "Target.createTarget", Json{{"url", url}}, 5.0);
    return wait_for_tab(title);
  }

  // Waits until the id has left the tab list, so that a following choose_olvara_tab no longer sees
  // the closed tab. Running out of time here is not reported as a failure.
  static void close_tab(const Json& tab) {
    cdp_command(chromium_->browser_ws_url(), browser::TARGET_CLOSE_TARGET,
                Json{{"targetId", tab.value("id", "")}}, 5.0);
    eventually([&] {
      for (const Json& t : chrome_debug_tabs(port())) {
        if (t.value("id", "") == tab.value("id", "")) return false;
      }
      return true;
    });
  }

  static void close_tabs_except(const std::string& keep_id) {
    // The loop runs over a list fetched once, so closing tabs does not disturb it. Entries of
    // other types than "page" are left alone.
    for (const Json& tab : chrome_debug_tabs(port())) {
      if (tab.value("type", "") == "page" && tab.value("id", "") != keep_id) close_tab(tab);
    }
  }

  static inline std::unique_ptr<httplib::Server> server_;
  static inline std::thread server_thread_;
  static inline int http_port_ = 0;
  static inline std::unique_ptr<test::Chromium> chromium_;
  std::string blank_id_;
};

}  // namespace

TEST_F(DevtoolsBrowser, EndpointAnswersAndListsTheStartTab) {
  EXPECT_TRUE(chrome_debug_available(port()));
  const std::vector<Json> tabs = chrome_debug_tabs(port());
  ASSERT_FALSE(tabs.empty());
  EXPECT_FALSE(blank_id_.empty());
  EXPECT_FALSE(chromium_->browser_ws_url().empty());
}

TEST_F(DevtoolsBrowser, PortalTabIsChosenByTierAmongRealTabs) {
  const std::string list_url = local("/portal/list?sessionID=s1&cID=0&node=kds_CustomerEntryPage");
  const Json other = create_tab(local("/other"), "Beispielseite");
  const Json list = create_tab(list_url, "OLVARA Kundencenter - Alle Pakete");
  const Json login = create_tab(local("/portal/login?sessionID=s1"), "OLVARA Login");

  // The package list (title, text and node) wins over the session tab,
  // whichever of the two the list names first.
  std::vector<Json> tabs = chrome_debug_tabs(port());
  // Pass 0 uses the browser's order and pass 1 the reversed one; a choice that depended on
  // position would fail in one of them.
  for (int pass = 0; pass < 2; ++pass) {
    auto chosen = choose_olvara_tab(tabs);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->value("id", ""), list.value("id", "")) << "pass " << pass;
    std::reverse(tabs.begin(), tabs.end());
  }
  // Evaluations go to that tab.
  EXPECT_EQ(cdp_evaluate(port(), "document.title"), "OLVARA Kundencenter - Alle Pakete");
  // cdp_evaluate gets only the port, so the address shows which tab it picked by itself.
  EXPECT_EQ(cdp_evaluate(port(), "location.href"), list_url);

  close_tab(list);
  auto chosen = choose_olvara_tab(chrome_debug_tabs(port()));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->value("id", ""), login.value("id", ""));

  close_tab(login);
  // No portal tab left: the first page tab of the browser's list.
  tabs = chrome_debug_tabs(port());
  chosen = choose_olvara_tab(tabs);
  ASSERT_TRUE(chosen);
  // The expected tab is taken from the same list that was given to choose_olvara_tab, so a change
  // of order in the browser cannot make the two differ.
  auto first_page = std::find_if(tabs.begin(), tabs.end(),
                                 [](const Json& t) { return t.value("type", "") == "page"; });
  ASSERT_NE(first_page, tabs.end());
  EXPECT_EQ(chosen->value("id", ""), first_page->value("id", ""));
  // Two missing ids would both read as "" and pass the comparison above; this rules that out.
  EXPECT_NE(chosen->value("id", ""), "");
  (void)other;
}

TEST_F(DevtoolsBrowser, EvaluationResultsAsText) {
  // cdp_evaluate chooses its tab itself, so a portal page is opened for it to find beside the
  // blank one.
  create_tab(local("/portal/list?sessionID=s1&cID=0&node=kds_CustomerEntryPage"),
             "OLVARA Kundencenter - Alle Pakete");
  struct Case {
    std::string script, expected;
  };
  // Promises are awaited, booleans come back capitalised, undefined becomes empty text while null
  // stays "null", and arrays and objects become compact JSON.
  const std::vector<Case> cases = {
      {"new Promise(r => setTimeout(() => r('spät'), 200))", "spät"},
      {"(async () => 'Größe')()", "Größe"},
      {"true", "True"},
      {"1 === 2", "False"},
      {"undefined", ""},
      {"void document.title", ""},
      {"6 * 7", "42"},
      {"0.5", "0.5"},
      {"null", "null"},
      {"[1, 'ü', {a: true}]", R"([1,"ü",{"a":true}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(cdp_evaluate(port(), c.script), c.expected) << c.script;

  // A script that throws, also while being compiled, yields the error's description.
  const std::string thrown = cdp_evaluate(port(), "(() => { throw new Error('kaputt'); })()");
  // Only the beginning is compared, because the stack trace follows after the line break.
  EXPECT_TRUE(thrown.starts_with("Error: kaputt\n")) << thrown;
  const std::string syntax = cdp_evaluate(port(), "(");
  EXPECT_TRUE(syntax.starts_with("SyntaxError")) << syntax;
  // So does a promise rejected with an error; other rejections give their value.
  const std::string rejected = cdp_evaluate(port(), "Promise.reject(new Error('abgelehnt'))");
  EXPECT_TRUE(rejected.starts_with("Error: abgelehnt\n")) << rejected;
  // The await makes the error occur after the function has already returned its pending promise.
  const std::string async_throw =
      cdp_evaluate(port(), "(async () => { await null; throw new TypeError('später'); })()");
  EXPECT_TRUE(async_throw.starts_with("TypeError: später\n")) << async_throw;
  EXPECT_EQ(cdp_evaluate(port(), "Promise.reject('nein')"), "nein");
}

TEST_F(DevtoolsBrowser, PageTextIsTheBodysRenderedText) {
  create_tab(local("/portal/list?sessionID=s1&cID=0&node=kds_CustomerEntryPage"),
             "OLVARA Kundencenter - Alle Pakete");
  // Blocks are separated by an empty line as in innerText, and the page title is not part of the
  // text.
  EXPECT_EQ(chrome_page_text(port()), "Alle Pakete\n\nOLVARA Hosting Basic\n\n123456789");
}

TEST_F(DevtoolsBrowser, NewTabAddressIsPercentEncoded) {
  // Blanks, plus signs and umlauts must reach the page as themselves, and the
  // whole address arrives: later parameters, escapes in it and the fragment.
  open_url_in_debug_chrome(port(), local("/echo?q=Grüße aus Köln+Bonn&x=a%26b&y=2#ende"));
  const Json tab = wait_for_tab("Echo");
  // Blanks become %20 and umlauts their UTF-8 bytes, such as ü to %C3%BC. The plus sign, the
  // existing %26 and the fragment stay as given, so nothing is encoded twice.
  EXPECT_EQ(tab.value("url", ""),
            local("/echo?q=Gr%C3%BC%C3%9Fe%20aus%20K%C3%B6ln+Bonn&x=a%26b&y=2#ende"));
  // Evaluates over this tab's own socket, since the echo page has no portal marks by which
  // cdp_evaluate would prefer it to the blank tab.
  const Json answer = cdp_command(tab.value("webSocketDebuggerUrl", ""), browser::RUNTIME_EVALUATE,
                                  evaluation_params("document.body.innerText"), 5.0);
  // The server reads a plus sign in a query as a blank, so "Köln+Bonn" shows as "Köln Bonn"; q
  // ends at the first "&".
  EXPECT_EQ(evaluation_result_text(answer), "Grüße aus Köln Bonn");
}
