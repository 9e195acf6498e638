// The way to a package's log file and its download, in a real Chromium:
// against the demo portal (the whole walk from the package list, the answers
// the portal can give, a package page that is slow to answer) and against
// small form pages served by the test (what exactly the download sends).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "batch/browser_commands.hpp"
#include "batch/log_download.hpp"
#include "batch/navigation.hpp"
#include "batch/page_scripts.hpp"
#include "batch/run_health.hpp"
#include "core/json.hpp"
#include "portal.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/files.hpp"
#include "tests/support/local_http.hpp"

using namespace olvara;
using namespace olvara::batch;
namespace fs = std::filesystem;

namespace {

const char* const IDENTITY = "max.mustermann";
const char* const PASSWORD = "Demo-Passwort-2024";

using olvara::test::read_file;

// The requests of the downloads only: the browser may still fetch something
// for the page it shows (its icon) while or after the download goes out.
std::vector<olvara::test::ReceivedRequest> downloads_of(
    const std::vector<olvara::test::ReceivedRequest>& received) {
  std::vector<olvara::test::ReceivedRequest> downloads;
  for (const auto& request : received) {
    if (request.target.rfind("/answer/", 0) == 0) downloads.push_back(request);
  }
  return downloads;
}

std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The message of the error that `action` fails with, "" when it does not fail.
template <class Action>
std::string failure_of(Action&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return format_error(error);
  }
  return {};
}

class LogDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chromium_ = test::Chromium::start();
    server_ = std::make_unique<test::LocalHttpServer>();
    add_answer_routes(server_->routes());
    server_->start();
  }

  static void TearDownTestSuite() {
    chromium_.reset();
    server_.reset();
  }

  void SetUp() override {
    target_dir_ = test::make_temp_dir("olvara-download");
    RUN_HEALTH.reset();
    server_->clear();
    // Each test sees only the cookies it makes.
    page_command(port(), "Network.clearBrowserCookies");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(target_dir_, ignored);
  }

  static int port() { return chromium_->port(); }

  // Answers a download form can get, one address each, and a page that sets a cookie.
  static void add_answer_routes(httplib::Server& routes) {
    routes.set_mount_point("/fixtures", OLVARA_SOURCE_DIR "/tests/fixtures/download");
    auto answer = [&routes](const std::string& path, int status, std::string body,
                            std::string type) {
      auto handler = [=](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, type);
      };
      routes.Get(path, handler);
      routes.Post(path, handler);
    };
    answer("/answer/log", 200, std::string("\x1f\x8b\x08\x00log", 7), "application/gzip");
    answer("/answer/html-typed-log", 200, "192.0.2.1 - - [01/Mar/2024] \"GET / HTTP/1.1\" 200\n",
           "text/html; charset=utf-8");
    answer("/answer/html-page", 200,
           "<!DOCTYPE html>\n<HTML lang=\"de\"><body>Keine Logdateien</body></HTML>",
           "text/html; charset=utf-8");
    answer("/answer/html-labelled-otherwise", 200, "<html><body>roh</body></html>",
           "application/octet-stream");
    answer("/answer/empty", 200, "", "application/gzip");
    answer("/answer/missing", 404, "nicht gefunden", "text/plain");
    routes.Post("/answer/redirect-to-localhost",
                [](const httplib::Request&, httplib::Response& res) {
                  res.set_redirect(server_->url("/answer/log", "localhost"), 302);
                });
    // A package list whose package link leaves the list in the tab.
    routes.Get("/stays/list", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><html><head><meta charset=\"utf-8\">"
          "<title>OLVARA Kundencenter - Alle Pakete</title></head><body><h1>Alle Pakete</h1>"
          "<p>OLVARA Hosting Plus<br>41000002<br>langsam-zwei.de</p></body></html>",
          "text/html; charset=utf-8");
    });
    routes.Get("/stays/package",
               [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    routes.Get("/set-cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Set-Cookie", req.get_param_value("c") + "; Path=/");
      res.set_content("<!doctype html><title>Keks</title>", "text/html");
    });
  }

  // --- Demo portal ---------------------------------------------------------------

  static std::unique_ptr<demo_portal::DemoPortal> start_portal(const Json& scenario) {
    auto portal = std::make_unique<demo_portal::DemoPortal>(demo_portal::parse_scenario(scenario));
    portal->start(0);
    return portal;
  }

  static Json scenario(Json packages, Json delays = Json::object()) {
    return Json{{"name", "Test"},
                {"login", {{"identity", IDENTITY}, {"password", PASSWORD}}},
                {"consent_overlay", "first_page"},
                {"delays_ms", delays},
                {"period", {{"from", "01.03.2024"}, {"to", "07.03.2024"}}},
                {"packages", packages}};
  }

  // Logs in on the portal's login page and waits for the package list's address.
  static void log_in(const demo_portal::DemoPortal& portal) {
    test::show_page(port(), portal.login_url());
    eval_js(port(),
            "((login) => {"
            "  document.querySelector('input[name=\"username\"]').value = login.identity;"
            "  document.querySelector('input[type=\"password\"]').value = login.password;"
            "  document.querySelector('button[type=\"submit\"]').click();"
            "})(" +
                js_literal(Json{{"identity", IDENTITY}, {"password", PASSWORD}}) + ")");
    wait_until(
        [] { return eval_js(port(), "location.href").find("sessionID=") != std::string::npos; },
        15.0, "login did not succeed");
  }

  // The package list's link to the package with this cID.
  static std::string package_link(const std::string& cid) {
    for (const LinkEntry& link : package_page_snapshot(port()).links) {
      if (query_value_of(link.href, "cID") == cid) return link.href;
    }
    ADD_FAILURE() << "no link to package " << cid;
    return {};
  }

  static std::string query_value_of(const std::string& url, const std::string& name) {
    return _tab_query_value(Json{{"url", url}}, name);
  }

  // From anywhere in the portal to the package's download page, as the run does.
  static void walk_to_download_page(const std::string& cid, const std::string& order_number) {
    go_all_packages(port());
    open_package(port(), package_link(cid), order_number);
    ASSERT_FALSE(click_statistic(port()).empty());
    wait_for_logfiles_link(port());
    ASSERT_FALSE(click_logfiles(port()).empty());
    wait_for_download_button(port());
  }

  // --- Form pages of the test's own server ---------------------------------------

  static void show_fixture(const std::string& path_and_query) {
    test::show_page(port(), server_->url("/fixtures/" + path_and_query));
  }

  static inline std::unique_ptr<test::Chromium> chromium_;
  static inline std::unique_ptr<test::LocalHttpServer> server_;
  fs::path target_dir_;
};

TEST_F(LogDownload, FromThePackageListToTheLogFileOfThePortal) {
  const std::string log = "203.0.113.5 - - [01/Mar/2024:08:00:00 +0100] \"GET / HTTP/1.1\" 200\n";
  auto portal = start_portal(scenario(Json::array({
      {{"name", "OLVARA Hosting Basic"},
       {"order_number", "31000001"},
       {"cid", "51001"},
       {"domains", {"gzip-antwort.de"}},
       {"log", log},
       {"download", "gzip"}},
      {{"name", "OLVARA Hosting Plus"},
       {"order_number", "31000002"},
       {"cid", "51002"},
       {"domains", {"html-antwort.de"}},
       {"download", "html"}},
      {{"name", "OLVARA Hosting Pro"},
       {"order_number", "31000003"},
       {"cid", "51003"},
       {"domains", {"leere-antwort.de"}},
       {"download", "empty"}},
  })));
  log_in(*portal);

  walk_to_download_page("51001", "31000001");
  EXPECT_EQ(current_page_location(port()).node, "LogfileDownload2");
  const std::string name = suggested_log_filename(port());
  EXPECT_EQ(name, "access_log_20240301-20240307.gz");

  // The same log three times: the existing names are kept, the new ones numbered.
  const fs::path target = target_dir_ / "OLVARA Hosting Basic [31000001]" / name;
  EXPECT_EQ(direct_download(port(), target), target);
  EXPECT_EQ(direct_download(port(), target).filename(), "access_log_20240301-20240307 (1).gz");
  EXPECT_EQ(direct_download(port(), target).filename(), "access_log_20240301-20240307 (2).gz");

  const demo_portal::PortalRecord record = portal->record();
  ASSERT_EQ(record.downloads.size(), 3u);
  for (const auto& download : record.downloads) {
    // The portal only answers with the log to its session cookie.
    EXPECT_EQ(download.answer, "gzip");
  }
  EXPECT_EQ(read_file(target), record.downloads[0].body);
  EXPECT_EQ(read_file(target.parent_path() / "access_log_20240301-20240307 (2).gz"),
            record.downloads[2].body);
  EXPECT_EQ(RUN_HEALTH.get("logfiles_click_count"), HealthValue(std::int64_t{1}));
  EXPECT_EQ(RUN_HEALTH.get("download_page_ready_count"), HealthValue(std::int64_t{1}));
  EXPECT_EQ(RUN_HEALTH.get("download_form_count"), HealthValue(std::int64_t{3}));

  // Answers that are no log file leave nothing behind.
  struct Refused {
    std::string cid, order_number, error;
  };
  for (const Refused& refused : {
           Refused{"51002", "31000002", "RuntimeError('Download lieferte HTML statt Logdatei.')"},
           Refused{"51003", "31000003", "RuntimeError('Download-Antwort war leer.')"},
       }) {
    walk_to_download_page(refused.cid, refused.order_number);
    const fs::path folder = target_dir_ / refused.cid;
    EXPECT_EQ(failure_of([&] { direct_download(port(), folder / "access_log.gz"); }),
              refused.error);
    EXPECT_FALSE(fs::exists(folder)) << refused.cid;
  }
}

TEST_F(LogDownload, SlowPackagePageCountsOnlyOnceItShows) {
  // The package list names every order number; the package page takes 3 s.
  auto portal = start_portal(scenario(Json::array({{{"name", "OLVARA Hosting Basic"},
                                                    {"order_number", "41000001"},
                                                    {"cid", "61001"},
                                                    {"domains", {"langsam-eins.de"}}},
                                                   {{"name", "OLVARA Hosting Plus"},
                                                    {"order_number", "41000002"},
                                                    {"cid", "61002"},
                                                    {"domains", {"langsam-zwei.de"}}}}),
                                      Json{{"package", 3000}}));
  log_in(*portal);
  go_all_packages(port());

  open_package(port(), package_link("61002"), "41000002");
  const PageLocation location = current_page_location(port());
  EXPECT_EQ(location.cID, "61002");
  EXPECT_EQ(location.node, "kds_ContractOverview");
}

TEST_F(LogDownload, PackageListLeftShowingNeverCountsAsThePackagePage) {
  // The link's answer (204) leaves the package list in the tab. The list shows
  // the order number, but only the page the link leads to may count.
  test::show_page(port(), server_->url("/stays/list"));
  const std::string list = eval_js(port(), "location.href");
  const std::string link = server_->url("/stays/package?cID=61002&node=kds_ContractOverview");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of([&] { open_package(port(), link, "41000002"); }),
            "TimeoutError('package 41000002 did not load')");
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::duration<double>(PACKAGE_PAGE_TIMEOUT_SECONDS));
  EXPECT_EQ(eval_js(port(), "location.href"), list);
}

TEST_F(LogDownload, GetFormKeepsTheActionsQueryFirst) {
  show_fixture("get_form.html");
  const fs::path written = direct_download(port(), target_dir_ / "access_log.gz");
  EXPECT_EQ(read_file(written), std::string("\x1f\x8b\x08\x00log", 7));

  const auto received = downloads_of(server_->received());
  ASSERT_EQ(received.size(), 1u);
  const test::ReceivedRequest& request = received.back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/answer/log?a=1&b=2&c=");
  EXPECT_EQ(request.referer, server_->url("/fixtures/get_form.html"));
  EXPECT_EQ(request.user_agent, "Mozilla/5.0");
  EXPECT_EQ(request.accept_encoding, "identity");
  EXPECT_EQ(request.cookie, "");
}

TEST_F(LogDownload, FormFieldsAreSentAsTheBrowserWould) {
  struct Case {
    std::string query;  // of the form page: the form's method
    std::string method;
  };
  // A named submit button counts among the fields and once more as the
  // pressed control; unchecked, disabled and nameless fields are left out.
  // Any method but GET goes out as POST.
  for (const Case& c : {Case{"", "POST"}, Case{"?method=dialog", "POST"}}) {
    server_->clear();
    show_fixture("fields_form.html" + c.query);
    const DownloadForm form = download_form(port());
    EXPECT_EQ(form.action, server_->url("/answer/log"));
    EXPECT_EQ(form.url, server_->url("/fixtures/fields_form.html" + c.query));
    direct_download(port(), target_dir_ / "access_log.gz");

    const auto received = downloads_of(server_->received());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.back().method, c.method) << c.query;
    EXPECT_EQ(received.back().content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(received.back().body,
              "sessionID=s+1&action=download&range=week&format=raw&von=01.03.2024&bis=07.03.2024"
              "&go=los&go=los")
        << c.query;
  }
}

TEST_F(LogDownload, AnswersThatAreNoLogFile) {
  struct Case {
    std::string action;
    std::string error;  // "" when the answer is saved
  };
  const std::vector<Case> cases = {
      // Labelled HTML, but no document: a log file after all.
      {"/answer/html-typed-log", ""},
      // An HTML document labelled otherwise is saved as well.
      {"/answer/html-labelled-otherwise", ""},
      {"/answer/html-page", "RuntimeError('Download lieferte HTML statt Logdatei.')"},
      {"/answer/empty", "RuntimeError('Download-Antwort war leer.')"},
      {"/answer/missing", "OsError('HTTP-Fehler 404: Not Found')"},
  };
  for (const Case& c : cases) {
    const fs::path folder = target_dir_ / c.action.substr(8);
    show_fixture("fields_form.html?action=" + c.action);
    EXPECT_EQ(failure_of([&] { direct_download(port(), folder / "access_log.gz"); }), c.error)
        << c.action;
    EXPECT_EQ(file_names(folder), c.error.empty() ? std::vector<std::string>{"access_log.gz"}
                                                  : std::vector<std::string>{})
        << c.action;
  }
}

TEST_F(LogDownload, PageCookiesStayWithThePagesOrigin) {
  // The browser holds a cookie for the page's host and another for "localhost".
  test::show_page(port(), server_->url("/set-cookie?c=lokal%3D1", "localhost"));
  test::show_page(port(), server_->url("/set-cookie?c=sitzung%3Dgeheim"));

  struct Case {
    std::string action;
    std::vector<std::string> cookies;  // Cookie header of each request, in order
  };
  const std::vector<Case> cases = {
      // Another origin gets only what the browser holds for it.
      {server_->url("/answer/log", "localhost"), {"lokal=1"}},
      // The page's origin gets the page's cookies; a redirect to another
      // origin does not carry them along.
      {"/answer/redirect-to-localhost", {"sitzung=geheim", "lokal=1"}},
  };
  for (const Case& c : cases) {
    show_fixture("fields_form.html?action=" + c.action);
    server_->clear();
    direct_download(port(), target_dir_ / "access_log.gz");
    std::vector<std::string> sent;
    for (const auto& request : downloads_of(server_->received())) sent.push_back(request.cookie);
    EXPECT_EQ(sent, c.cookies) << c.action;
  }
}

}  // namespace
