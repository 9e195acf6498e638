// The demo portal over real HTTP on 127.0.0.1: login, sessions, the walk to
// the log-file form, the download answers and the record of what was served.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "core/error.hpp"
#include "platform/process.hpp"
#include "portal.hpp"

using namespace olvara;
using namespace olvara::demo_portal;

namespace {

// Starts a DemoPortal inside the test process, talks to it with httplib as a browser would, and
// compares both the answers and the portal's own record of them with the scenario. The fixture
// shares one running portal among its tests, so before a test old sessions end and the record is
// emptied. login() gives the cookie and the session id that page(), get() and post_form() carry
// from the package list through statistics to the log form. The tests outside the fixture stand
// alone: one starts a second portal with a changed scenario, two parse and load scenarios, and the
// last runs the built program as a child process.
const char* const kLog =
    "203.0.113.9 - - [01/Mar/2024:08:00:00 +0100] \"GET / HTTP/1.1\" 200 512 \"-\" "
    "\"Mozilla/5.0\"\n"
    "198.51.100.4 - - [02/Mar/2024:09:30:00 +0100] \"GET /kontakt HTTP/1.1\" 200 734 \"-\" \"-\"\n";

// The base document the tests alter before parsing. The packages differ in how they answer a
// download: 501 gives a log, 502 has no statistics, 503 answers HTML, 504 an empty body, 505
// status 503 and 506 a redirect. The tests reach packages by position, so inserting one anywhere
// but at the end shifts their changes onto the wrong package.
Json test_scenario_json() {
  return Json::parse(R"({
    "name": "Test",
    "login": {"identity": "max.mustermann", "customer_number": "K1048", "password": "Geheim-1"},
    "period": {"from": "01.03.2024", "to": "07.03.2024"},
    "packages": [
      {"name": "OLVARA Hosting Basic", "order_number": "12345678", "cid": "501",
       "domains": ["beispiel.de"], "log": "PLACEHOLDER"},
      {"name": ["OLVARA Server", "Linux"], "order_number": "87654321", "cid": "502",
       "domains": ["server.net"], "statistics": false},
      {"name": "OLVARA Plus", "order_number": "11111111", "cid": "503", "download": "html"},
      {"name": "OLVARA Leer", "order_number": "22222222", "cid": "504", "download": "empty"},
      {"name": "OLVARA Fehler", "order_number": "33333333", "cid": "505",
       "download": {"answer": "status", "status": 503}},
      {"name": "OLVARA Umweg", "order_number": "44444444", "cid": "506", "download": "redirect",
       "log": "umgeleitet\n", "period": {"from": "1.3.2024", "to": "07.03.2024"}}
    ]
  })");
}

Scenario test_scenario() {
  Json document = test_scenario_json();
  // kLog holds quotes and line breaks that would have to be escaped inside JSON text; assigned to
  // the parsed document it can stay as it is.
  document["packages"][0]["log"] = kLog;
  return parse_scenario(document);
}

// Decompresses gzip bytes with libarchive, independently of the portal's zlib use.
std::string gunzip(const std::string& bytes) {
  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  // The raw format treats the decompressed stream as a single entry, since there is no archive
  // structure inside. That entry's header still has to be read before its data.
  archive_read_support_format_raw(reader);
  std::string out;
  archive_entry* entry = nullptr;
  // A body that is not gzip leaves the result empty instead of throwing, so the caller sees it as
  // a mismatch with the expected text.
  if (archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK &&
      archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    char buffer[4096];
    // Signed, because archive_read_data reports errors as negative values; these end the loop just
    // like the 0 at the end of the data.
    la_ssize_t got;
    while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) out.append(buffer, got);
  }
  archive_read_free(reader);
  return out;
}

// Returns the raw text after the first "key=" up to the next "&", without decoding escapes, and an
// empty string if the key is missing. From "/x?sessionID=ab12&cID=0" the key "sessionID" yields
// "ab12".
std::string query_value(const std::string& location, const std::string& key) {
  const auto at = location.find(key + "=");
  if (at == std::string::npos) return {};
  const auto begin = at + key.size() + 1;
  // For the last parameter find() returns npos; npos - begin is then still a huge count, which
  // substr cuts down to the end of the string.
  return location.substr(begin, location.find('&', begin) - begin);
}

// Holds the one portal the tests of this suite share. The helpers are static and keep no state
// between calls, so cookie and session id are handed on explicitly by each test.
class DemoPortalHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal_ = new DemoPortal(test_scenario());
    // Port 0 leaves the choice to the system, so parallel runs do not fight over a fixed port;
    // client() asks the portal for the number.
    portal_->start(0);
  }
  static void TearDownTestSuite() {
    delete portal_;
    portal_ = nullptr;
  }
  // The portal outlives the single test. Without the reset, checks on exact counts, such as two
  // downloads or two requests, would also count what earlier tests caused.
  void SetUp() override {
    portal_->expire_sessions();
    portal_->reset_record();
  }

  // A new client for each request, with httplib's default of not following redirects: tests see
  // the 303 and 302 answers themselves, and no cookie is sent unless a test passes it.
  static httplib::Client client() {
    httplib::Client client("127.0.0.1", portal_->port());
    client.set_read_timeout(10);
    return client;
  }

  // Logs in; returns the cookie header value and the session id of the address.
  static std::pair<std::string, std::string> login() {
    auto answer = client().Post("/login", "username=max.mustermann&password=Geheim-1",
                                "application/x-www-form-urlencoded");
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is noted here
    // and a pair of empty strings goes back to the test.
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->status, 303);
    const std::string set_cookie = answer->get_header_value("Set-Cookie");
    // Keeps only name and value, which is what a browser sends back: "olvara_sid=abc; HttpOnly"
    // becomes "olvara_sid=abc".
    return {set_cookie.substr(0, set_cookie.find(';')),
            query_value(answer->get_header_value("Location"), "sessionID")};
  }

  // An empty cookie means no Cookie header at all, not a header without content. The result is
  // false if no answer came, so it has to be tested before it is dereferenced.
  static httplib::Result get(const std::string& target, const std::string& cookie) {
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    return client().Get(target, headers);
  }

  // Sends the form as a browser would, with "+" for the blank in the button's value. The dates are
  // fixed for every package, even for 506, whose scenario period is written differently.
  // FormWithCookieAnswersTheGzipLogWithoutItALoginPage compares the recorded fields in this order.
  static httplib::Result post_form(const std::string& cookie, const std::string& session_id,
                                   const std::string& cid) {
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    return client().Post("/olvara/kundencenter/logfile", headers,
                         "sessionID=" + session_id + "&cID=" + cid +
                             "&von=01.03.2024&bis=07.03.2024&download=Logfile+Download",
                         "application/x-www-form-urlencoded");
  }

  // Builds the target of a portal page: node chooses the kind of page and cid the package, with
  // "0" standing for the list of packages.
  static std::string page(const std::string& session_id, const std::string& cid,
                          const std::string& node) {
    return "/olvara/kundencenter?sessionID=" + session_id + "&cID=" + cid + "&node=" + node;
  }

  static DemoPortal* portal_;
};

DemoPortal* DemoPortalHttp::portal_ = nullptr;

TEST_F(DemoPortalHttp, LoginAcceptsUserNameOrCustomerNumberAndRejectsTheRest) {
  // Identities are compared without regard to case or surrounding blanks, so "  MAX.Mustermann "
  // and "k1048" get in. The password is compared exactly: "geheim-1" fails against "Geheim-1".
  struct Case {
    const char* identity;
    const char* password;
    bool accepted;
  } cases[] = {
      {"max.mustermann", "Geheim-1", true}, {"  MAX.Mustermann ", "Geheim-1", true},
      {"k1048", "Geheim-1", true},          {"max.mustermann", "geheim-1", false},
      {"jemand", "Geheim-1", false},        {"", "", false},
  };
  for (const auto& c : cases) {
    // httplib encodes the parameters itself, so the blanks around the padded name reach the portal
    // unchanged.
    auto answer = client().Post(
        "/login", httplib::Params{{"username", c.identity}, {"password", c.password}});
    ASSERT_TRUE(answer) << c.identity;
    if (c.accepted) {
      EXPECT_EQ(answer->status, 303) << c.identity;
      EXPECT_NE(answer->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
      EXPECT_NE(answer->get_header_value("Location").find("&cID=0&node=kds_CustomerEntryPage"),
                std::string::npos);
    } else {
      // The rejection page is the login page again, with both rejection texts.
      EXPECT_EQ(answer->status, 200) << c.identity;
      // A rejected login has status 200 as well; apart from the text, the missing cookie is what
      // tells it from a page shown after success.
      EXPECT_FALSE(answer->has_header("Set-Cookie")) << c.identity;
      EXPECT_NE(answer->body.find("Zugangsdaten nicht erkannt"), std::string::npos);
      EXPECT_NE(answer->body.find("Überprüfen Sie Ihre Eingaben"), std::string::npos);
      EXPECT_NE(answer->body.find("Benutzername oder Kundennummer"), std::string::npos);
    }
  }
  const PortalRecord record = portal_->record();
  // Rejected attempts are recorded too, in the order they were made. The assertion also keeps the
  // loop below from reading past the end of the list.
  ASSERT_EQ(record.logins.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(record.logins[i].accepted, cases[i].accepted) << i;
  }
  // Passwords are never recorded, neither in the login list nor in the forms.
  EXPECT_EQ(record.to_json().dump().find("Geheim-1"), std::string::npos);
}

// A page is shown only if the cookie names a live session and the address carries that same
// session's id; one of the two alone is not enough.
TEST_F(DemoPortalHttp, PagesNeedTheSessionCookieAndTheMatchingSessionId) {
  const auto [cookie, session_id] = login();
  const std::string list = page(session_id, "0", "kds_CustomerEntryPage");

  auto shown = get(list, cookie);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->body.find("<title>OLVARA Kundencenter - Alle Pakete</title>"),
            std::string::npos);
  EXPECT_NE(shown->body.find(">Alle Pakete</h1>"), std::string::npos);
  EXPECT_EQ(shown->body.find("Sitzung beendet"), std::string::npos);

  // Without cookie, with an unknown one, with another session's id, and after
  // the sessions ended: the login page saying the session ended.
  const std::string other_id =
      page("00000000000000000000000000000000", "0", "kds_CustomerEntryPage");
  // The members are spelled as std::string so that the pairs have one common type, which the
  // braced list needs. get() turns the empty cookie of the first pair into no header.
  for (const auto& [target, sent_cookie] :
       {std::pair{list, std::string()}, std::pair{list, std::string("olvara_sid=abc")},
        std::pair{other_id, cookie}}) {
    auto answer = get(target, sent_cookie);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find("Sitzung beendet"), std::string::npos) << target;
    // The password field shows that the login form itself came back, not merely a notice.
    EXPECT_NE(answer->body.find("name=\"password\""), std::string::npos) << target;
  }
  // The same cookie and address worked at the start of the test, so the ended session is the only
  // thing that can have changed the answer.
  ASSERT_TRUE(client().Post("/__demo/expire"));
  auto after = get(list, cookie);
  ASSERT_TRUE(after);
  EXPECT_NE(after->body.find("Sitzung beendet"), std::string::npos);
}

// Takes the way a user would click: list, package, statistics, form. On each page it looks for the
// link naming the next node, and then requests that node directly.
TEST_F(DemoPortalHttp, ListLinksLeadThroughStatisticsToTheLogForm) {
  const auto [cookie, id] = login();
  const std::string list = get(page(id, "0", "kds_CustomerEntryPage"), cookie)->body;
  // Every package has its product-name link with cID and node; a two-line
  // name keeps its lines apart.
  EXPECT_NE(list.find("&amp;cID=501&amp;node=kds_ContractOverview\">OLVARA Hosting Basic</a>"),
            std::string::npos);
  // The scenario gives this name as an array of two lines, which the page joins with a line break
  // element.
  EXPECT_NE(list.find(">OLVARA Server<br>Linux</a>"), std::string::npos);
  EXPECT_NE(list.find(">12345678<"), std::string::npos);
  EXPECT_NE(list.find(">beispiel.de<"), std::string::npos);

  const std::string package = get(page(id, "501", "kds_ContractOverview"), cookie)->body;
  EXPECT_NE(package.find("node=kds_Statistic\">Statistik anzeigen</a>"), std::string::npos);
  const std::string statistic = get(page(id, "501", "kds_Statistic"), cookie)->body;
  EXPECT_NE(statistic.find("node=LogfileDownload2\">Logfiles</a>"), std::string::npos);
  const std::string form = get(page(id, "501", "LogfileDownload2"), cookie)->body;
  EXPECT_NE(form.find("method=\"post\" action=\"/olvara/kundencenter/logfile\""),
            std::string::npos);
  EXPECT_NE(form.find("value=\"01.03.2024\""), std::string::npos);
  EXPECT_NE(form.find("value=\"07.03.2024\""), std::string::npos);
  EXPECT_NE(form.find("type=\"submit\" name=\"download\" value=\"Logfile Download\""),
            std::string::npos);

  // A package without statistics offers no way there.
  const std::string plain = get(page(id, "502", "kds_ContractOverview"), cookie)->body;
  EXPECT_EQ(plain.find("Statistik anzeigen"), std::string::npos);
  EXPECT_EQ(plain.find("kds_Statistic"), std::string::npos);
  // Leaving out the link is not the whole rule: asked for directly, the form of a package without
  // statistics is 404, the same as a package that does not exist.
  EXPECT_EQ(get(page(id, "502", "LogfileDownload2"), cookie)->status, 404);
  EXPECT_EQ(get(page(id, "999", "kds_ContractOverview"), cookie)->status, 404);
}

TEST_F(DemoPortalHttp, FormWithCookieAnswersTheGzipLogWithoutItALoginPage) {
  const auto [cookie, id] = login();
  auto log = post_form(cookie, id, "501");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->status, 200);
  EXPECT_EQ(log->get_header_value("Content-Type"), "application/gzip");
  // The name is built from the period in the scenario: 01.03.2024 to 07.03.2024 becomes
  // 20240301-20240307. It does not follow the posted dates, since package 506 gets the same ones
  // and yet a plain name.
  EXPECT_EQ(log->get_header_value("Content-Disposition"),
            "attachment; filename=\"access_log_20240301-20240307.gz\"");
  // Compares the decompressed text, because the gzip bytes may differ with the compressor while
  // the content must not.
  EXPECT_EQ(gunzip(log->body), kLog);

  auto refused = post_form("", id, "501");
  ASSERT_TRUE(refused);
  // The refusal has status 200 just like the log, so a client can tell them apart only by content
  // type or body.
  EXPECT_EQ(refused->status, 200);
  EXPECT_NE(refused->get_header_value("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(refused->body.find("<html"), std::string::npos);
  EXPECT_NE(refused->body.find("Sitzung beendet"), std::string::npos);

  const PortalRecord record = portal_->record();
  ASSERT_EQ(record.downloads.size(), 2u);
  EXPECT_EQ(record.downloads[0].answer, "gzip");
  EXPECT_EQ(record.downloads[0].status, 200);
  EXPECT_EQ(record.downloads[0].order_number, "12345678");
  EXPECT_EQ(record.downloads[0].body, log->body);
  EXPECT_EQ(record.downloads[0].file_name, "access_log_20240301-20240307.gz");
  // The fields are recorded decoded and in the order sent, hence "Logfile Download" with a blank.
  EXPECT_EQ(record.downloads[0].fields, (Pairs{{"sessionID", id},
                                               {"cID", "501"},
                                               {"von", "01.03.2024"},
                                               {"bis", "07.03.2024"},
                                               {"download", "Logfile Download"}}));
  // The refused request counts as a download as well, with the reason in place of a file.
  EXPECT_EQ(record.downloads[1].answer, "no_session");
}

TEST_F(DemoPortalHttp, DownloadAnswersFollowTheScenario) {
  const auto [cookie, id] = login();
  struct Case {
    const char* cid;
    int status;
    const char* content_type;
    bool empty_body;
  } cases[] = {
      {"503", 200, "text/html", false},
      {"504", 200, "application/gzip", true},
      {"505", 503, "text/html", false},
  };
  for (const auto& c : cases) {
    auto answer = post_form(cookie, id, c.cid);
    ASSERT_TRUE(answer) << c.cid;
    EXPECT_EQ(answer->status, c.status) << c.cid;
    // Searches for the type instead of comparing it, so that an added charset does not matter.
    EXPECT_NE(answer->get_header_value("Content-Type").find(c.content_type), std::string::npos)
        << c.cid;
    // Package 504 announces gzip but sends no bytes; a client that trusts status and type alone
    // would store an empty file.
    EXPECT_EQ(answer->body.empty(), c.empty_body) << c.cid;
    if (!c.empty_body) {
      EXPECT_NE(answer->body.find("<html"), std::string::npos) << c.cid;
    }
  }

  // A redirect leads, for the same session only, to the log; a period the
  // portal shows in another form names the file plainly.
  auto redirect = post_form(cookie, id, "506");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  const std::string location = redirect->get_header_value("Location");
  auto followed = get(location, cookie);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(gunzip(followed->body), "umgeleitet\n");
  EXPECT_EQ(followed->get_header_value("Content-Disposition"),
            "attachment; filename=\"access_log.gz\"");
  // A second login is a valid session of its own, yet the address handed to the first session
  // answers 404 there.
  const auto [other_cookie, other_id] = login();
  auto foreign = get(location, other_cookie);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 404);

  // Three posts from the table, the redirect, the fetch it led to and the foreign fetch make six
  // entries. Following the redirect is thus a recorded download of its own, and the foreign one is
  // listed as "unknown_package".
  std::vector<std::string> answers;
  for (const auto& download : portal_->record().downloads) answers.push_back(download.answer);
  EXPECT_EQ(answers, (std::vector<std::string>{"html", "empty", "status", "redirect", "gzip",
                                               "unknown_package"}));
}

TEST_F(DemoPortalHttp, RecordOverHttpShowsRequestsCookiesAndServedBytes) {
  const auto [cookie, id] = login();
  // A second cookie in the same header checks that the record splits the header into separate
  // pairs and keeps their order.
  auto log = post_form(cookie + "; olvara_consent=alle", id, "501");
  ASSERT_TRUE(log);

  auto answer = client().Get("/__demo/record");
  ASSERT_TRUE(answer);
  const Json record = Json::parse(answer->body);
  ASSERT_EQ(record["requests"].size(), 2u);  // the debug request itself is not recorded
  // Entry 0 is the login, entry 1 the form.
  const Json& form_request = record["requests"][1];
  EXPECT_EQ(form_request["method"], "POST");
  EXPECT_EQ(form_request["path"], "/olvara/kundencenter/logfile");
  // The expected JSON is put together around the session value, the part of the cookie after "=".
  // This works as long as that value needs no JSON escaping.
  EXPECT_EQ(form_request["cookies"],
            Json::parse(R"([["olvara_sid", ")" + cookie.substr(cookie.find('=') + 1) +
                        R"("], ["olvara_consent", "alle"]])"));
  EXPECT_EQ(form_request["status"], 200);
  const Json& download = record["downloads"][0];
  // The size is that of the compressed body as sent, not of the log text inside it.
  EXPECT_EQ(download["size"], log->body.size());
  // A SHA-256 value has 256 bits, which makes 64 hexadecimal digits.
  EXPECT_EQ(download["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(record["logins"], Json::parse(R"([{"identity": "max.mustermann", "accepted": true}])"));

  ASSERT_TRUE(client().Post("/__demo/reset"));
  const Json emptied = Json::parse(client().Get("/__demo/record")->body);
  // Still empty although the reset and this query were requests too, so neither of them enters the
  // record.
  EXPECT_TRUE(emptied["requests"].empty());
  EXPECT_TRUE(emptied["downloads"].empty());
}

// Needs its own portal, because the form's method is set for the whole scenario and the shared
// portal is already running with the default.
TEST(DemoPortalGetForm, GetFormSendsItsFieldsInTheQuery) {
  Json document = test_scenario_json();
  document["download_form"] = {{"method", "get"}};
  document["packages"][0]["log"] = kLog;
  DemoPortal portal(parse_scenario(document));
  portal.start();
  httplib::Client client("127.0.0.1", portal.port());
  auto login = client.Post("/login", "username=K1048&password=Geheim-1",
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  const std::string set_cookie = login->get_header_value("Set-Cookie");
  const httplib::Headers cookie{{"Cookie", set_cookie.substr(0, set_cookie.find(';'))}};
  const std::string id = query_value(login->get_header_value("Location"), "sessionID");

  auto form =
      client.Get("/olvara/kundencenter?sessionID=" + id + "&cID=501&node=LogfileDownload2", cookie);
  ASSERT_TRUE(form);
  EXPECT_NE(form->body.find("method=\"get\""), std::string::npos);
  // The same five fields as in post_form(), now in the query; the portal must read them from there
  // and record them in the same way.
  auto log = client.Get("/olvara/kundencenter/logfile?sessionID=" + id +
                            "&cID=501&von=01.03.2024&bis=07.03.2024&download=Logfile+Download",
                        cookie);
  ASSERT_TRUE(log);
  EXPECT_EQ(gunzip(log->body), kLog);
  // at() throws if nothing was recorded, which fails the test instead of reading a missing entry.
  EXPECT_EQ(portal.record().downloads.at(0).fields.size(), 5u);
}

TEST(DemoPortalScenario, RejectsMalformedScenarios) {
  // Each change is applied to a fresh base document, so the cases cannot influence one another. A
  // misspelt member such as "domain" for "domains" must be refused rather than ignored, and cID
  // "0" is taken by the package list.
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
  } cases[] = {
      {"unknown member", [](Json& d) { d["packages"][0]["domain"] = "x.de"; }},
      {"duplicate cID", [](Json& d) { d["packages"][1]["cid"] = "501"; }},
      {"cID of the list", [](Json& d) { d["packages"][1]["cid"] = "0"; }},
      {"unknown answer", [](Json& d) { d["packages"][2]["download"] = "zip"; }},
      {"bad base64", [](Json& d) { d["packages"][3]["log_gzip_base64"] = "a*b="; }},
      {"two log sources",
       [](Json& d) {
         // Package 3 has no log in the base document, so both sources are added here. For the same
         // reason the base64 case above fails on its text and not on a second source.
         d["packages"][3]["log_generated_lines"] = 3;
         d["packages"][3]["log"] = "x";
       }},
      {"no password", [](Json& d) { d["login"].erase("password"); }},
      {"bad consent", [](Json& d) { d["consent_overlay"] = "sometimes"; }},
  };
  for (const auto& c : cases) {
    Json document = test_scenario_json();
    c.change(document);
    EXPECT_THROW(parse_scenario(document), ValueError) << c.what;
  }
}

TEST(DemoPortalScenario, PrebuiltGzipIsServedAsGivenAndExampleFilesLoad) {
  Json document = test_scenario_json();
  // The plain log has to go first, since a package with two log sources is refused.
  document["packages"][0].erase("log");
  document["packages"][0]["log_gzip_base64"] = "H4sIAAAAAAAC/8tIzcnJ5wIAIDA6NgYAAAA=";  // "hello\n"
  const Scenario scenario = parse_scenario(document);
  EXPECT_EQ(gunzip(scenario.packages[0].log_gzip), "hello\n");

  EXPECT_GE(default_scenario().packages.size(), 1u);
  const std::filesystem::path folder =
      std::filesystem::path(OLVARA_SOURCE_DIR) / "tools/demo-portal/scenarios";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Every entry of the folder is loaded, so whatever is put there must be a valid scenario.
    EXPECT_NO_THROW(load_scenario(entry.path())) << entry.path();
    ++count;
  }
  // Without this, an empty folder would pass unnoticed because the loop never ran.
  EXPECT_GE(count, 2);
}

TEST(DemoPortalProgram, PrintsItsAddressFirstAndStopsOnSigterm) {
  const std::filesystem::path program =
      std::filesystem::path(OLVARA_BINARY_DIR) / "tools/demo-portal/olvara-demo-portal";
  // The process id keeps test runs going on at the same time from writing to the same file.
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("demo-portal-" + std::to_string(::getpid()));
  // With -c, the arguments after the script become $0 and $1, so paths with blanks stay whole.
  // exec replaces the shell with the program, so terminate() and the exit code concern the program
  // itself.
  platform::Process process = platform::start_process(
      {"/bin/sh", "-c", "exec \"$0\" --port 0 > \"$1\"", program.string(), out.string()});

  std::string first_line;
  // Waits at most 100 times 50 ms, about 5 seconds. A line counts only once its line break is
  // there, so a half-written address is not taken; if none comes, first_line stays empty and the
  // check below fails.
  for (int i = 0; i < 100 && first_line.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(out, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.find('\n') != std::string::npos) first_line = text.substr(0, text.find('\n'));
  }
  // rfind with position 0 can match only at the very start, so 0 means that the line begins with
  // this text.
  ASSERT_EQ(first_line.rfind("http://127.0.0.1:", 0), 0u) << first_line;
  // The line is used as the address unchanged, so the program must print nothing else on it.
  httplib::Client client(first_line);
  auto answer = client.Get("/login");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body.find("Benutzername oder Kundennummer"), std::string::npos);

  process.terminate();
  // Exit code 0 shows an orderly end; a program simply killed by the signal would not report it.
  EXPECT_EQ(process.wait_for(std::chrono::seconds(10)), std::optional<int>(0));
  std::filesystem::remove(out);

  const auto usage =
      platform::run_and_capture({program.string(), "--bogus"}, std::chrono::seconds(10));
  // Wrong usage ends with 2 and a scenario that cannot be loaded with 1, so a calling script can
  // tell the two apart.
  EXPECT_EQ(usage.exit_code, std::optional<int>(2));
  const auto missing = platform::run_and_capture(
      {program.string(), "--scenario", "/nonexistent/scenario.json"}, std::chrono::seconds(10));
  EXPECT_EQ(missing.exit_code, std::optional<int>(1));
}

}  // namespace
