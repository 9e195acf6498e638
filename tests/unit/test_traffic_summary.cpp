// The summary of one log: what counts as a page view, a visitor, a bot;
// the ranked lists without query strings and without the site's own host;
// unreadable lines with number and reason; the JSON form and its reading.
#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "core/traffic_summary.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gzip.hpp"

using namespace olvara;
using namespace olvara::core;
namespace chr = std::chrono;
using olvara::test::contains;

namespace {

// Also carries "Safari/537.36", as Chromium browsers do, yet has to be counted as "Chrome": the
// more specific token must win over the general one.
const std::string CHROME =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0 "
    "Safari/537.36";
const std::string FIREFOX =
    "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0";
// Starts with "Mozilla/5.0" just like the two browsers, so that prefix alone cannot mark a person.
const std::string GOOGLEBOT =
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";

// Builds one line of the combined format, line end included, with both identity fields as "-" and
// the zone fixed at +0100. Nothing is escaped, so a quote inside request, referrer or agent would
// shift the fields. A missing referrer is passed as "-".
std::string line(const std::string& client, const std::string& time, const std::string& request,
                 int status, int bytes, const std::string& referrer, const std::string& agent) {
  return client + " - - [" + time + " +0100] \"" + request + "\" " + std::to_string(status) + " " +
         std::to_string(bytes) + " \"" + referrer + "\" \"" + agent + "\"\n";
}

// Two days of a small site www.example.de.
std::string fixture() {
  // The figures expected in several tests are counted by hand from these lines, so a change here
  // has to be carried through all of them. Order matters too: "kaputt" must stay the tenth line,
  // since its number is checked. The closing "\n" adds an empty line, which must count neither as
  // a line nor as unreadable.
  return line("192.0.2.1", "04/Mar/2024:08:00:00", "GET /?utm=x HTTP/1.1", 200, 1000,
              "https://www.google.de/search?q=geheim", CHROME) +
         line("192.0.2.1", "04/Mar/2024:08:00:01", "GET /css/site.css HTTP/1.1", 200, 500,
              "https://www.example.de/", CHROME) +
         line("192.0.2.1", "04/Mar/2024:08:00:02", "GET /bild.PNG HTTP/1.1", 200, 700,
              "https://www.example.de/", CHROME) +
         line("192.0.2.2", "04/Mar/2024:09:30:00", "GET /kontakt HTTP/1.1", 200, 800,
              "https://example.de/", FIREFOX) +
         line("192.0.2.1", "04/Mar/2024:09:31:00", "GET /kontakt HTTP/1.1", 200, 800, "-",
              FIREFOX) +
         line("66.249.66.1", "04/Mar/2024:10:00:00", "GET /kontakt HTTP/1.1", 200, 800, "-",
              GOOGLEBOT) +
         line("203.0.113.9", "04/Mar/2024:10:05:00", "GET /alt.php?id=7 HTTP/1.1", 404, 200, "-",
              "curl/8.5.0") +
         line("203.0.113.9", "04/Mar/2024:10:06:00", "GET /alt.php HTTP/1.1", 404, 200,
              "http://spam.example.net/x", "curl/8.5.0") +
         line("192.0.2.3", "04/Mar/2024:23:59:59", "POST /kontakt HTTP/1.1", 500, 0, "-", CHROME) +
         "kaputt\n" +
         line("192.0.2.1", "05/Mar/2024:00:00:01", "GET / HTTP/1.1", 304, 0, "-", CHROME) +
         line("192.0.2.1", "05/Mar/2024:00:10:00", "GET /a HTTP/1.1", 301, 0, "-", CHROME) + "\n";
}

// Runs the whole path from bytes to summary: the reader splits the bytes, compressed or plain, and
// hands over each line with its number; the summariser collects them; finish() comes last and gets
// the reader's outcome, which is how a cut-off file ends up marked incomplete. Leaving out the
// period gives a summary without one.
LogSummary summarise(const std::string& bytes, std::optional<SummaryPeriod> period = {}) {
  TrafficSummariser summariser(period);
  // The reader must be done before finish() is called, as its outcome exists only then. The lambda
  // passes number, text and the too-long flag on untouched, so what a test sees is the
  // summariser's own judgement.
  const LogReadOutcome outcome =
      read_log_lines_from_bytes(bytes, [&](std::int64_t n, std::string_view l, bool too_long) {
        summariser.add_line(n, l, too_long);
      });
  return summariser.finish(outcome);
}

// Turns a calendar date into the day type used as key in the summary; that type also allows adding
// chr::days, which the test with many dates relies on.
SummaryDay day(int y, unsigned m, unsigned d) { return SummaryDay{chr::year{y} / m / d}; }

}  // namespace

TEST(TrafficSummary, CountsPerDayFollowTheDefinitions) {
  // Fed compressed here and plain in the next test, so both forms of input are covered with the
  // same log.
  const LogSummary s = summarise(olvara::test::gzip(fixture()));
  EXPECT_EQ(s.format, "combined");
  EXPECT_EQ(s.lines, 12) << "the blank line is left out";
  EXPECT_EQ(s.unreadable, 1);
  ASSERT_EQ(s.unreadable_lines.size(), 1u);
  // Numbers start at 1 and refer to the file as it stands, so a person can look the line up. The
  // index is only reached because the ASSERT above stops the test when the list has another size.
  EXPECT_EQ(s.unreadable_lines[0], (UnreadableLine{10, "Adress- oder Benutzerfelder fehlen"}));
  ASSERT_EQ(s.days.size(), 2u);

  const DayFigures& first = s.days[0];
  EXPECT_EQ(first.day, day(2024, 3, 4));
  // Everything readable on that day counts as a request, including the bot, the program and the
  // failed POST: ten lines of 4 March and "kaputt" together, less the unreadable one, make 9.
  EXPECT_EQ(first.requests, 9);
  // Documents answered 2xx by people: "/" and "/kontakt" twice; not the
  // style sheet and picture, the bot, the program, the 500.
  EXPECT_EQ(first.page_views, 3);
  // Address and agent pairs of people with a page view: same address with
  // another browser is another visitor; bot and program are none, nor is
  // 192.0.2.3, whose only request failed.
  EXPECT_EQ(first.visitors, 3);
  // 1000 + 500 + 700 for the first visit, three times 800 for /kontakt including the bot's, and
  // twice 200 for the error pages: bytes are summed over all requests, not just page views.
  EXPECT_EQ(first.bytes, 5000);
  // The four slots are 2xx, 3xx, 4xx and 5xx. The six in the first slot include style sheet,
  // picture and bot, which is why it is larger than the page views; the sum of 9 equals the
  // requests.
  EXPECT_EQ(first.status, (std::array<std::int64_t, 4>{6, 0, 2, 1}));
  EXPECT_EQ(first.not_found, 2);
  EXPECT_EQ(first.bots, 1);

  const DayFigures& second = s.days[1];
  EXPECT_EQ(second.requests, 2);
  EXPECT_EQ(second.page_views, 1) << "304 counts, the redirect does not";
  EXPECT_EQ(second.visitors, 1) << "visitors are counted per day";
  // Slot 1 holds 3xx: the 304 and the 301 both land here, although only the 304 is a page view.
  EXPECT_EQ(second.status[1], 2);

  // The hours run over both days and over every kind of client: hour 10 consists of one bot and
  // two program requests, hour 0 of the two requests of 5 March. They are taken as written in the
  // log, without converting the +0100.
  EXPECT_EQ(s.hours[8], 3);
  EXPECT_EQ(s.hours[10], 3);
  EXPECT_EQ(s.hours[0], 2);
  EXPECT_EQ(s.hours[23], 1);
  EXPECT_FALSE(s.incomplete);
}

TEST(TrafficSummary, RankedListsWithoutQueriesAndWithoutTheSitesOwnHost) {
  const LogSummary s = summarise(fixture());
  // "/" gets its two from different days, once as "/?utm=x" with 200 and once with 304, so the
  // query must be cut before counting. The bot's request for /kontakt is not included, otherwise
  // it would stand at 3. Equal counts are ordered by name, which keeps the output stable.
  EXPECT_EQ(s.top_pages, (std::vector<RankedCount>{{"/", 2}, {"/kontakt", 2}}));
  EXPECT_EQ(s.top_not_found, (std::vector<RankedCount>{{"/alt.php", 2}}));
  // www.example.de refers the style sheet and picture: the site itself,
  // with and without "www.".
  EXPECT_EQ(s.referrers, (std::vector<RankedCount>{{"spam.example.net", 1}, {"www.google.de", 1}}));
  // Families count requests, not page views or visitors: the six for Chrome include the style
  // sheet, the picture, the 500 and the 301. The four numbers add up to the 11 readable lines.
  EXPECT_EQ(s.families, (std::vector<RankedCount>{
                            {"Chrome", 6}, {"Firefox", 2}, {"Programme", 2}, {"Googlebot", 1}}));

  const std::string json = log_summary_json(s).dump();
  // Parts of the input that may not reach the JSON: client addresses, search words and query
  // parameters, full agent strings and the text of unreadable lines. Family names such as
  // "Googlebot" may appear, hence the check for the form with its version.
  for (const char* secret : {"192.0.2", "66.249", "203.0.113", "geheim", "utm", "id=7",
                             "Googlebot/2.1", "X11; Linux", "curl/8.5.0", "kaputt"}) {
    EXPECT_FALSE(contains(json, secret)) << secret;
  }
}

TEST(TrafficSummary, JsonFormReadsBackAndDamageIsAnError) {
  // A period does not drop the other days: the nine requests of 4 March are counted as outside,
  // yet that day stays in the list, and the checks on days[0] and the damage to "visitors":3 below
  // depend on it.
  LogSummary s = summarise(fixture(), SummaryPeriod{day(2024, 3, 5), day(2024, 3, 11)});
  EXPECT_EQ(s.outside_period, 9) << "the lines of 4 March";
  // Texts that need every kind of escape and more than one byte per character.
  s.top_pages.push_back({"/\"zit\"/a\\b/\u00e4\u20ac\U0001F600/", 1});
  s.incomplete_reason = "Tab\tund\x01";
  const Json json = log_summary_json(s);
  EXPECT_EQ(json["days"][0]["status_5xx"], 1);
  EXPECT_EQ(json["period"]["from"], "2024-03-05");
  const std::string text = json.dump();
  // The whole summary is compared, so a field that is written but not read back, or the other way
  // round, shows up here. The added page with count 1 must survive as well: the limit of two
  // requests belongs to the summariser, not to the reader of the JSON.
  EXPECT_EQ(log_summary_from_text(text), s);
  EXPECT_EQ(log_summary_from_text(json.dump(-1, ' ', true)), s) << "\\u escapes, surrogate pairs";
  s.period.reset();
  EXPECT_EQ(log_summary_from_text(log_summary_json(s).dump()), s) << "no period";

  // Damage anywhere is an error: every cut, and text of another shape.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    // Runs from the empty text to the one lacking just its last character, and so also cuts inside
    // escapes and multi-byte characters. ASSERT instead of EXPECT ends the test at the first cut
    // that is accepted, rather than reporting thousands.
    ASSERT_THROW(log_summary_from_text(text.substr(0, cut)), olvara::JsonError) << cut;
  }
  // Replaces the first occurrence only, on a copy. If the pattern is no longer in the text,
  // replace() at npos throws std::out_of_range, so a pattern made stale by a changed JSON form
  // cannot pass for damage.
  auto changed = [&text](std::string_view from, std::string_view to) {
    std::string t = text;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"member missing", changed("\"visitors\":3,", "")},
      {"23 hours", changed("\"hours\":[2,", "\"hours\":[")},
      {"blank between tokens", changed("\"lines\":12", "\"lines\": 12")},
      {"fraction", changed("\"lines\":12", "\"lines\":12.5")},
      {"leading zero", changed("\"lines\":12", "\"lines\":012")},
      {"too large", changed("\"lines\":12", "\"lines\":9223372036854775808")},
      {"ill-formed UTF-8", changed("/kontakt", "/kon\xC3takt")},
      {"lone surrogate", changed("/kontakt", "/kon\\ud800takt")},
      {"control character", changed("/kontakt", "/kon\ttakt")},
      {"unknown escape", changed("/kontakt", "/kon\\qtakt")},
      {"more after the end", text + "}"},
  };
  for (const auto& [name, damaged] : damages) {
    EXPECT_THROW(log_summary_from_text(damaged), olvara::JsonError) << name;
  }
}

TEST(TrafficSummary, OddFilesAreSummarisedNotRejected) {
  // Not a log: every line unreadable, the format unknown.
  const LogSummary html = summarise("<html>\n<body>Wartung</body>\n</html>\n");
  EXPECT_EQ(html.format, "unknown");
  EXPECT_EQ(html.lines, 3);
  EXPECT_EQ(html.unreadable, 3);
  EXPECT_EQ(html.unreadable_lines[0].reason, "Format der Datei nicht erkannt");

  // No bytes at all is a valid log with nothing in it: zero lines and no days, and no exception.
  const LogSummary empty = summarise("");
  EXPECT_EQ(empty.lines, 0);
  EXPECT_TRUE(empty.days.empty());

  // A cut-off gzip keeps the lines before the cut and says so.
  std::string many;
  // Addresses repeat every 200 lines, so the first 200 lines already contain all visitors; that
  // makes 200 the exact expectation wherever the cut falls after them.
  for (int i = 0; i < 3000; ++i) {
    many += line("192.0.2." + std::to_string(i % 200), "06/Mar/2024:12:00:00",
                 "GET /p" + std::to_string(i % 7) + " HTTP/1.1", 200, 10, "-", CHROME);
  }
  const std::string gz = olvara::test::gzip(many, 1);
  const LogSummary cut = summarise(gz.substr(0, gz.size() * 2 / 3));
  EXPECT_TRUE(cut.incomplete);
  // at() throws if no day was read, where the plain index would be undefined; later accesses by
  // index rely on this line having gone through.
  EXPECT_GT(cut.days.at(0).requests, 1000);
  EXPECT_LT(cut.lines, 3000);
  EXPECT_EQ(cut.days[0].visitors, 200);
}

TEST(TrafficSummary, UserAgentsAndPaths) {
  struct Case {
    std::string agent;
    std::string family;
    AgentKind kind;
  };
  // The agents that look alike are the point of this table: a browser string may hold several
  // browser tokens, and a device name may even end in "bot" ("Cubot Note 20", "CUBOT P50") and
  // still belong to a person. An empty agent counts as a person of unknown family, so such
  // requests can become page views.
  const std::vector<Case> cases = {
      {CHROME, "Chrome", AgentKind::Person},
      {FIREFOX, "Firefox", AgentKind::Person},
      {"Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/122.0 Safari/537.36 Edg/122.0",
       "Edge", AgentKind::Person},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 Version/17.4 "
       "Mobile/15E148 Safari/604.1",
       "Safari", AgentKind::Person},
      {GOOGLEBOT, "Googlebot", AgentKind::Bot},
      {"Mozilla/5.0 (compatible; bingbot/2.0)", "Bingbot", AgentKind::Bot},
      {"NeuerSuchSpider/0.1", "Andere Bots", AgentKind::Bot},
      {"Mozilla/5.0 (compatible; Seekport Crawler; +http://seekport.com/)", "Andere Bots",
       AgentKind::Bot},
      {"Mozilla/5.0 (compatible; MojeekBot/0.11; +https://www.mojeek.com/bot.html)", "Andere Bots",
       AgentKind::Bot},
      // A phone's model name holding "bot" is no bot.
      {"Mozilla/5.0 (Linux; Android 10; CUBOT_X30) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/122.0.6261.64 Mobile Safari/537.36",
       "Chrome", AgentKind::Person},
      {"Mozilla/5.0 (Linux; Android 9; Cubot Note 20 Build/PPR1) AppleWebKit/537.36 "
       "Version/4.0 Chrome/96.0 Mobile Safari/537.36",
       "Chrome", AgentKind::Person},
      {"Mozilla/5.0 (Linux; Android 12; HOTSPIDERMAN) Firefox/120.0", "Firefox", AgentKind::Person},
      {"Mozilla/5.0 (Linux; Android 13; CUBOT P50) AppleWebKit/537.36 Chrome/120.0 Mobile "
       "Safari/537.36",
       "Chrome", AgentKind::Person},
      // The bot word ending a name, whatever follows.
      {"Slackbot 1.0 (+https://api.slack.com/robots)", "Andere Bots", AgentKind::Bot},
      {"Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)", "Andere Bots", AgentKind::Bot},
      {"Mozilla/5.0 (compatible; coccocbot-web/1.0; +http://help.coccoc.com/searchengine)",
       "Andere Bots", AgentKind::Bot},
      {"ZoominfoBot (zoominfobot at zoominfo dot com)", "Andere Bots", AgentKind::Bot},
      {"Mozilla/5.0 (compatible; ImagesiftBot; +imagesift.com)", "Andere Bots", AgentKind::Bot},
      {"msnbot-media/1.1 (+http://search.msn.com/msnbot.htm)", "Andere Bots", AgentKind::Bot},
      {"Wget/1.21.3", "Programme", AgentKind::Program},
      {"python-requests/2.31.0", "Programme", AgentKind::Program},
      {"", "Unbekannt", AgentKind::Person},
  };
  for (const auto& c : cases) {
    const AgentFamily f = classify_user_agent(c.agent);
    EXPECT_EQ(f.name, c.family) << c.agent;
    EXPECT_EQ(f.kind, c.kind) << c.agent;
  }
  // The extension is compared without regard to case and taken from the last segment only:
  // "/version.1/" has a dot but ends in a slash. "/index.php" has an extension and is still a
  // document.
  EXPECT_TRUE(is_static_path("/css/site.CSS"));
  EXPECT_TRUE(is_static_path("/fonts/a.woff2"));
  EXPECT_FALSE(is_static_path("/kontakt"));
  EXPECT_FALSE(is_static_path("/version.1/"));
  EXPECT_FALSE(is_static_path("/index.php"));
  // User data, port, path and query are dropped and the host is put in lower case, so spellings of
  // one host fall together. The colons within an IPv6 address must not be taken for the port. Text
  // that is no URL gives an empty host.
  EXPECT_EQ(referrer_host("https://User:pw@WWW.Example.de:8443/a?b"), "www.example.de");
  EXPECT_EQ(referrer_host("http://[2001:db8::1]:8080/"), "[2001:db8::1]");
  EXPECT_EQ(referrer_host("kein Verweis"), "");
}

// Paths go into the ranked lists of the JSON, the page and --statistik
// output: session ids, mail addresses and tokens in them must not.
TEST(TrafficSummary, PathsAreCountedWithoutPersonalSegments) {
  // Pairs of request target and counted path. Query, fragment and ";" parameters are cut, an
  // absolute URL is reduced to its path, and a segment that looks personal becomes "{id}" while
  // its neighbours stay. "%2540" is "%40" and only then "@", so one round of decoding is not
  // enough. "20261207-20261213" stays as two dates; "20261207-20261399" has no month 13 and is
  // masked. "*" names no path and gives an empty text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/shop;jsessionid=ABCDEF0123456789", "/shop"},
      {"/passwort-zuruecksetzen/9f86d081884c7d659a2feaa0c55ad015", "/passwort-zuruecksetzen/{id}"},
      {"/newsletter/abmelden/max.mustermann@example.de", "/newsletter/abmelden/{id}"},
      {"/newsletter/abmelden/max.mustermann%40example.de", "/newsletter/abmelden/{id}"},
      {"/konto/550e8400-e29b-41d4-a716-446655440000/rechnung", "/konto/{id}/rechnung"},
      {"/anmelden/aZ3kP9qLm2xR7tYw", "/anmelden/{id}"},
      {"/bestellung/1234567890123456?x=1", "/bestellung/{id}"},
      {"https://www.example.de/a;b?c#d", "/a"},
      {"/produkte/seite-2", "/produkte/seite-2"},
      {"/2026/12/jahresrueckblick", "/2026/12/jahresrueckblick"},
      {"/blog/jahresrueckblick-2026-teil-3", "/blog/jahresrueckblick-2026-teil-3"},
      {"/jahresrueckblick2026", "/jahresrueckblick2026"},
      {"/archiv/2026-12-07_2026-12-13", "/archiv/2026-12-07_2026-12-13"},
      {"/Sommerschlussverkauf2026", "/Sommerschlussverkauf2026"},
      // Tokens split by "-" or "_", upper-case codes, an "@" escaped twice,
      // a UUID in escaped braces.
      {"/reset/Xk3_9fQz-Lm2pR7tYw8vB4nC", "/reset/{id}"},
      {"/einladung/V1StGXR8_Z5jdHi6B-myT", "/einladung/{id}"},
      {"/s/ABCD1234EFGH5678", "/s/{id}"},
      {"/newsletter/abmelden/max.mustermann%2540example.de", "/newsletter/abmelden/{id}"},
      {"/konto/%7B123e4567-e89b-12d3-a456-426614174000%7D/daten", "/konto/{id}/daten"},
      // Words, dates and slugs that only look like tokens.
      {"/archiv/20261207-20261213", "/archiv/20261207-20261213"},
      {"/archiv/20261207_20261213", "/archiv/20261207_20261213"},
      {"/archiv/20261207-20261399", "/archiv/{id}"},
      {"/shop/iphone15pro256gb", "/shop/iphone15pro256gb"},
      {"/produkte/a4papier80g500blatt", "/produkte/a4papier80g500blatt"},
      {"/galaxys23ultra5g256gb", "/galaxys23ultra5g256gb"},
      {"/UeberUnsUndUnsereGeschichte", "/UeberUnsUndUnsereGeschichte"},
      {"/DieBesteWahlFuerSie", "/DieBesteWahlFuerSie"},
      {"/blog/neues-iPhone-15-Pro-im-Test", "/blog/neues-iPhone-15-Pro-im-Test"},
      {"/kontakt?mail=max@example.de", "/kontakt"},
      {"/", "/"},
      {"*", ""},
  };
  for (const auto& [target, counted] : cases) {
    EXPECT_EQ(counted_path(target), counted) << target;
  }
}

TEST(TrafficSummary, RankedPathsNeedTwoRequestsAndVisitorsAPageView) {
  std::string log;
  auto add = [&log](const std::string& client, const std::string& request, int status,
                    const std::string& agent = CHROME) {
    log += line(client, "04/Mar/2024:08:00:00", request, status, 100, "-", agent);
  };
  // Three people reset their passwords, each with a token of their own.
  add("192.0.2.1", "GET /passwort-zuruecksetzen/9f86d081884c7d659a2feaa0c55ad015 HTTP/1.1", 200);
  // The tokens differ, but all three paths become "/passwort-zuruecksetzen/{id}" before counting,
  // so together they reach 3. Applying the limit of two before masking would lose the page.
  add("192.0.2.2", "GET /passwort-zuruecksetzen/1b4f0e9851971998e732078544c96b36 HTTP/1.1", 200);
  add("192.0.2.3", "GET /passwort-zuruecksetzen/60303ae22b998861bce3b28f33eec1be HTTP/1.1", 200);
  add("192.0.2.1", "GET /newsletter/abmelden/max.mustermann@example.de HTTP/1.1", 200);
  add("192.0.2.1", "GET /einmal HTTP/1.1", 200);
  add("192.0.2.1", "GET /weg HTTP/1.1", 404);
  add("192.0.2.2", "GET /weg HTTP/1.1", 404);
  add("192.0.2.2", "GET /alt HTTP/1.1", 404);
  // Only pictures (one with a hash in its name), only a 404, only a bot: no visitors.
  add("192.0.2.4", "GET /bild.png HTTP/1.1", 200);
  add("192.0.2.4", "GET /static/app.3f9a8b7c6d5e4f3a2b1c.js HTTP/1.1", 200);
  add("192.0.2.5", "GET /alt HTTP/1.1", 404, FIREFOX);
  // The second request for /einmal comes from a bot: if it counted, the page would reach two and
  // appear in the list and in the JSON.
  add("66.249.66.1", "GET /einmal HTTP/1.1", 200, GOOGLEBOT);
  const LogSummary s = summarise(log);
  EXPECT_EQ(s.top_pages, (std::vector<RankedCount>{{"/passwort-zuruecksetzen/{id}", 3}}))
      << "a page requested once is left out of the list, not out of the figures";
  EXPECT_EQ(s.top_not_found, (std::vector<RankedCount>{{"/alt", 2}, {"/weg", 2}}));
  ASSERT_EQ(s.days.size(), 1u);
  // Three password pages, the unsubscribe page and /einmal. The last two are missing from the
  // ranked list but not from this figure.
  EXPECT_EQ(s.days[0].page_views, 5);
  EXPECT_EQ(s.days[0].visitors, 3);
  const std::string json = log_summary_json(s).dump();
  for (const char* secret : {"mustermann", "9f86d0", "einmal"}) {
    EXPECT_FALSE(contains(json, secret)) << secret;
  }
}

// Hostile logs: millions of blank lines before the first log line, and
// far more distinct dates than a log can span.
TEST(TrafficSummary, BlankLinesAndCountlessDatesAreBounded) {
  // The log line is number 300001 and "kaputt" 300002: blank lines move the numbers on but are not
  // in the count of lines, which is 2. The format must still be recognised after them.
  std::string blank_first(300000, '\n');
  blank_first += line("192.0.2.1", "04/Mar/2024:08:00:00", "GET / HTTP/1.1", 200, 1, "-", CHROME);
  blank_first += "kaputt\n";
  const LogSummary blanks = summarise(olvara::test::gzip(blank_first));
  EXPECT_EQ(blanks.format, "combined");
  EXPECT_EQ(blanks.lines, 2);
  EXPECT_EQ(blanks.unreadable_lines,
            (std::vector<UnreadableLine>{{300002, "Adress- oder Benutzerfelder fehlen"}}));

  // One line a day from 1 January 1980 on, then one more on the first day.
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The loop below writes total + 1 lines for total different days, 100 more than are held. The
  // last test with a period needs these days to end before 4 March 2024, which is 16134 days after
  // the start; a limit raised above 16034 would break it.
  const std::size_t total = MAX_DAYS_PER_LOG + 100;
  std::string dates;
  for (std::size_t i = 0; i <= total; ++i) {
    const chr::year_month_day d{day(1980, 1, 1) + chr::days{i == total ? 0 : i}};
    char time[32];
    std::snprintf(time, sizeof time, "%02u/%s/%04d:12:00:00", static_cast<unsigned>(d.day()),
                  months[static_cast<unsigned>(d.month()) - 1], static_cast<int>(d.year()));
    dates += line("192.0.2.1", time, "GET / HTTP/1.1", 200, 1, "-", CHROME);
  }
  const LogSummary s = summarise(dates);
  ASSERT_EQ(s.days.size(), MAX_DAYS_PER_LOG) << "without a period the newest days are kept";
  // Days 0 to 99 had to give way, so day 100 is the oldest left. The final line, again for day 0,
  // may not push out a newer day; it is the extra one in the outside count.
  EXPECT_EQ(s.days.front().day, SummaryDay{day(1980, 1, 1) + chr::days{100}});
  EXPECT_EQ(s.days.back().day, SummaryDay{day(1980, 1, 1) + chr::days{total - 1}});
  EXPECT_EQ(s.outside_period, 100 + 1) << "lines of the older days count as outside";
  EXPECT_EQ(s.lines, static_cast<std::int64_t>(total) + 1);
  // A day already held still counts when the cap is reached.
  const std::size_t newest_end = dates.rfind('\n', dates.size() - 2);
  const std::size_t newest_start = dates.rfind('\n', newest_end - 1) + 1;
  const LogSummary again =
      summarise(dates + dates.substr(newest_start, newest_end + 1 - newest_start));
  EXPECT_EQ(again.days.back().requests, 2);

  // The days of the log's period are kept however many came before.
  const std::string in_period =
      line("192.0.2.1", "04/Mar/2024:12:00:00", "GET / HTTP/1.1", 200, 1, "-", CHROME);
  const LogSummary dated =
      summarise(dates + in_period, SummaryPeriod{day(2024, 3, 4), day(2024, 3, 10)});
  // The day inside the period comes on top of the limit instead of taking the place of another.
  ASSERT_EQ(dated.days.size(), MAX_DAYS_PER_LOG + 1);
  EXPECT_EQ(dated.days.back().day, day(2024, 3, 4));
  EXPECT_EQ(dated.outside_period, static_cast<std::int64_t>(total) + 1) << "all the other lines";
}

// More different clients than are held exactly (a botnet posing as
// browsers): the busy day is estimated closely, a quiet day stays exact.
TEST(TrafficSummary, MoreClientsThanHeldExactlyAreEstimated) {
  // Fed directly, without the reader, so this test has to number the lines from 1 and strip the
  // line end itself.
  TrafficSummariser summariser;
  std::int64_t number = 0;
  auto add = [&](const std::string& client, const char* time) {
    std::string text = line(client, time, "GET / HTTP/1.1", 200, 1, "-", CHROME);
    text.pop_back();  // the line end
    summariser.add_line(++number, text, false);
  };
  const auto busy = static_cast<std::int64_t>(VISITORS_EXACT_LIMIT) + 100000;
  // Spreads i over three address parts to make every client different: 70000 becomes 10.1.17.112.
  // This gives proper addresses as long as busy does not exceed 2^24.
  for (std::int64_t i = 0; i < busy; ++i) {
    add("10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
            std::to_string(i & 255),
        "04/Mar/2024:10:00:00");
  }
  for (int i = 0; i < 10; ++i) add("192.0.2." + std::to_string(i), "05/Mar/2024:10:00:00");
  const LogSummary s = summariser.finish({});
  ASSERT_EQ(s.days.size(), 2u);
  EXPECT_NEAR(static_cast<double>(s.days[0].visitors), static_cast<double>(busy), busy * 0.05);
  // Each client makes exactly one request, so page views equal the true number of visitors. An
  // estimate can come out too high, but a visitor needs a page view, so the figure may not pass
  // this bound.
  EXPECT_LE(s.days[0].visitors, s.days[0].page_views);
  // Estimating is decided per day: the busy day before it must not make this one inexact.
  EXPECT_EQ(s.days[1].visitors, 10);
}
