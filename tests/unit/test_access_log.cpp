// The access log reader: line shapes that Apache and nginx write (the lines
// below are written by hand in the shapes of their "combined", "common" and
// "vhost_combined" formats, escapes included), format recognition, and
// reading files: gzip of one or more members, cut-off gzip, plain text,
// empty files, CR LF, a last line without line end, over-long lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/access_log.hpp"
#include "core/traffic_summary.hpp"
#include "tests/support/gzip.hpp"

using namespace olvara::core;
using olvara::test::gzip;

namespace {

// Feeds hand-written log lines and byte strings to the access log reader and compares the results
// with fixed expectations. One table of shapes drives both the field checks and the check that
// reasons hold no client address. Further tests cover escapes, format detection and, through
// TrafficSummariser, the visitor counts that depend on the detected format. The reading tests go
// through collect(), which keeps what the callback was given beside the returned outcome, so plain
// and compressed input can be compared. Tests share constants and helpers but no changing state.
constexpr const char* CHROME =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";

// One table row: a line, the format to parse it with and the expected result. Rows are filled by
// position, so a field added in the middle shifts the values after it. Rows that expect a problem
// stop there, and their remaining defaults are not compared.
struct Shape {
  const char* name;
  AccessLogFormat format;
  std::string line;
  LineProblem problem = LineProblem::None;
  // Expected fields when readable.
  std::string client = "", user = "", method = "", target = "";
  int status = 0;
  // A size written as "-" is expected as 0, the same as a written 0.
  std::int64_t bytes = 0;
  // The agent as it stands in the line, with its escapes left in; a written "-" is expected as
  // empty.
  std::string agent = "";
};

// A std::string rather than a character pointer, so that the rows can join it to string literals
// with +.
const std::string TIME = "[03/Mar/2024:10:15:32 +0100]";

std::vector<Shape> shapes() {
  using F = AccessLogFormat;
  using P = LineProblem;
  // Two limits are easy to lose here. Text after the agent, such as "0.004", is accepted in a
  // combined line, while quoted fields after a common line give Trailing. And "2001:db8::1" ends
  // in a colon and digits just as "example.de:80" does, yet must not pass as a virtual host.
  return {
      {"apache combined", F::Combined,
       "192.0.2.10 - - " + TIME +
           " \"GET /index.html HTTP/1.1\" 200 5120 \"https://www.example.de/\" \"" + CHROME + "\"",
       P::None, "192.0.2.10", "", "GET", "/index.html", 200, 5120, CHROME},
      {"nginx combined, IPv6 and a user", F::Combined,
       "2001:db8::17 - anna.k [03/Mar/2024:23:59:59 -0700] \"POST /login?next=%2F HTTP/2.0\" 302 0 "
       "\"-\" \"curl/8.5.0\"",
       P::None, "2001:db8::17", "anna.k", "POST", "/login?next=%2F", 302, 0, "curl/8.5.0"},
      {"user name with a blank", F::Combined,
       "192.0.2.1 - max mustermann " + TIME + " \"GET / HTTP/1.1\" 401 381 \"-\" \"-\"", P::None,
       "192.0.2.1", "max mustermann", "GET", "/", 401, 381, ""},
      {"common, size -", F::Common,
       "198.51.100.7 - - [03/Mar/2024:10:15:32 +0000] \"GET /a.css HTTP/1.0\" 304 -", P::None,
       "198.51.100.7", "", "GET", "/a.css", 304, 0, ""},
      {"vhost_combined", F::VhostCombined,
       "www.example.de:443 192.0.2.10 - - " + TIME +
           " \"GET / HTTP/1.1\" 200 812 \"-\" \"Mozilla/5.0\"",
       P::None, "192.0.2.10", "", "GET", "/", 200, 812, "Mozilla/5.0"},
      {"nginx default server: port without host", F::VhostCombined,
       ":443 203.0.113.9 - - " + TIME + " \"GET / HTTP/1.1\" 200 812 \"-\" \"Mozilla/5.0\"",
       P::None, "203.0.113.9", "", "GET", "/", 200, 812, "Mozilla/5.0"},
      {"IPv6 virtual host in brackets", F::VhostCommon,
       "[2001:db8::1]:80 192.0.2.10 - - " + TIME + " \"GET / HTTP/1.1\" 200 0", P::None,
       "192.0.2.10", "", "GET", "/", 200, 0, ""},
      {"vhost_common", F::VhostCommon,
       "shop.example.de:80 192.0.2.10 - - " + TIME + " \"HEAD / HTTP/1.1\" 200 0", P::None,
       "192.0.2.10", "", "HEAD", "/", 200, 0, ""},
      {"apache escapes in referrer and agent", F::Combined,
       "192.0.2.3 - - " + TIME +
           R"( "GET /x HTTP/1.1" 200 1 "https://a.de/?q=\"x\"" "Agent \"quoted\" \\ back")",
       P::None, "192.0.2.3", "", "GET", "/x", 200, 1, R"(Agent \"quoted\" \\ back)"},
      {"tls handshake on the http port", F::Combined,
       "192.0.2.4 - - " + TIME +
           R"( "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" 400 226 "-" "-")",
       P::None, "192.0.2.4", "", "", "", 400, 226, ""},
      {"nginx escapes", F::Combined,
       "192.0.2.5 - - " + TIME +
           R"( "GET /\x22quoted\x22 HTTP/1.1" 404 153 "-" "Mozilla/5.0 \x5C")",
       P::None, "192.0.2.5", "", "GET", R"(/\x22quoted\x22)", 404, 153, R"(Mozilla/5.0 \x5C)"},
      {"request -, 408", F::Combined, "192.0.2.6 - - " + TIME + R"( "-" 408 - "-" "-")", P::None,
       "192.0.2.6", "", "", "", 408, 0, ""},
      {"empty request", F::Combined, "192.0.2.6 - - " + TIME + R"( "" 400 0 "-" "-")", P::None,
       "192.0.2.6", "", "", "", 400, 0, ""},
      {"request without protocol", F::Combined,
       "192.0.2.6 - - " + TIME + R"( "GET /" 200 10 "-" "-")", P::None, "192.0.2.6", "", "GET", "/",
       200, 10, ""},
      {"unknown method", F::Combined,
       "192.0.2.6 - - " + TIME + R"( "BREW /kanne HTTP/1.1" 418 0 "-" "-")", P::None, "192.0.2.6",
       "", "BREW", "/kanne", 418, 0, ""},
      {"zone +0530, CR at the end", F::Combined,
       "192.0.2.7 - - [29/Feb/2024:00:00:00 +0530] \"GET / HTTP/1.1\" 200 1 \"-\" \"-\"\r", P::None,
       "192.0.2.7", "", "GET", "/", 200, 1, ""},
      {"control character and unescaped quote in the request", F::Combined,
       "192.0.2.8 - - " + TIME + " \"GET /a\x01\"b HTTP/1.1\" 200 1 \"-\" \"-\" 0.004", P::None,
       "192.0.2.8", "", "GET", "/a\x01\"b", 200, 1, ""},
      {"path of several thousand characters", F::Combined,
       "192.0.2.9 - - " + TIME + " \"GET /" + std::string(6000, 'a') +
           " HTTP/1.1\" 414 0 \"-\" \"-\"",
       P::None, "192.0.2.9", "", "GET", "/" + std::string(6000, 'a'), 414, 0, ""},
      // Lines that cannot be read.
      {"no time stamp", F::Combined, R"(192.0.2.1 - - "GET / HTTP/1.1" 200 1 "-" "-")", P::Time},
      {"31 February", F::Combined,
       R"(192.0.2.1 - - [31/Feb/2024:10:00:00 +0100] "GET / HTTP/1.1" 200 1 "-" "-")", P::Time},
      {"no status", F::Combined, "192.0.2.1 - - " + TIME + R"( "GET / HTTP/1.1" - 1 "-" "-")",
       P::Status},
      {"size not a number", F::Combined,
       "192.0.2.1 - - " + TIME + R"( "GET / HTTP/1.1" 200 1k "-" "-")", P::Size},
      {"combined without agent", F::Combined,
       "192.0.2.1 - - " + TIME + R"( "GET / HTTP/1.1" 200 1)", P::Quoted},
      {"request not closed", F::Combined, "192.0.2.1 - - " + TIME + R"( "GET / HTTP/1.1 200 1)",
       P::Request},
      {"vhost field missing", F::VhostCombined,
       "192.0.2.1 - - " + TIME + R"( "GET / HTTP/1.1" 200 1 "-" "-")", P::Host},
      {"IPv6 client is no virtual host", F::VhostCommon,
       "2001:db8::1 - - " + TIME + R"( "GET / HTTP/1.1" 200 1)", P::Host},
      {"IPv6 loopback client is no virtual host", F::VhostCommon,
       "::1 - - " + TIME + R"( "GET / HTTP/1.1" 200 1)", P::Host},
      {"host without port", F::VhostCommon,
       "example.de 192.0.2.1 - - " + TIME + R"( "GET / HTTP/1.1" 200 1)", P::Host},
      {"combined line read as common", F::Common,
       "192.0.2.1 - - " + TIME + R"( "GET / HTTP/1.1" 200 1 "-" "-")", P::Trailing},
  };
}

}  // namespace

TEST(AccessLogLine, ShapesOfRealServers) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    AccessLogLine line;
    // The second parse runs only when the comparison fails, to put the reason's text into the
    // message. A failure here ends the whole test, so later rows are then not checked.
    ASSERT_EQ(parse_access_log_line(s.line, s.format, line), s.problem)
        << line_problem_text(parse_access_log_line(s.line, s.format, line));
    if (s.problem != LineProblem::None) continue;
    EXPECT_EQ(line.client, s.client);
    EXPECT_EQ(line.user, s.user);
    EXPECT_EQ(line.method, s.method);
    EXPECT_EQ(line.target, s.target);
    EXPECT_EQ(line.status, s.status);
    EXPECT_EQ(line.bytes, s.bytes);
    EXPECT_EQ(line.agent, s.agent);
  }
}

// Checks that the time is not converted: in UTC this line would fall on 1 March at 09:29:58, but
// day 29 and hour 23 are expected.
TEST(AccessLogLine, TimeStampKeepsTheWrittenLocalTimeAndItsOffset) {
  AccessLogLine line;
  ASSERT_EQ(
      parse_access_log_line(R"(192.0.2.7 - - [29/Feb/2024:23:59:58 -0930] "GET / HTTP/1.1" 200 1)",
                            AccessLogFormat::Common, line),
      LineProblem::None);
  EXPECT_EQ(line.time.year, 2024);
  EXPECT_EQ(line.time.month, 2);
  EXPECT_EQ(line.time.day, 29);
  EXPECT_EQ(line.time.hour, 23);
  // The sign covers hours and minutes alike: -(9 * 60 + 30) = -570. Applying it to the hours only
  // would give -510.
  EXPECT_EQ(line.time.offset_minutes, -570);
}

TEST(AccessLogLine, ReasonsNeverQuoteTheLine) {
  // A reason is shown on pages and in the run log; the line holds an address.
  for (const Shape& s : shapes()) {
    // Rows that can be read pass None, so the text for that value is searched as well.
    const std::string reason(line_problem_text(s.problem));
    EXPECT_EQ(reason.find("192.0.2"), std::string::npos) << reason;
  }
  // No row of the table produces TooLong, so its text is checked here by its exact wording.
  EXPECT_EQ(line_problem_text(LineProblem::TooLong), "Zeile laenger als 64 KiB");
}

TEST(AccessLogLine, EscapesOfBothServersAreResolved) {
  // An \x escape takes exactly two digits. The letters after \x5C and \x22 are "d" and "e", hex
  // digits themselves, so a greedy reader would swallow them.
  EXPECT_EQ(unescape_log_field(R"(a\"b\\c\x5Cd\x22e\x16)"), "a\"b\\c\\d\"e\x16");
  EXPECT_EQ(unescape_log_field(R"(end\)"), R"(end\)") << "a lone backslash stays";
  // Without two hex digits after \x the text stays as written instead of being dropped.
  EXPECT_EQ(unescape_log_field(R"(\xZZ)"), R"(\xZZ)");
}

TEST(AccessLogFormat, RecognisedFromTheFirstReadableLines) {
  const std::string combined = "192.0.2.1 - - " + TIME + R"( "GET / HTTP/1.1" 200 1 "-" "-")";
  const std::string common = "192.0.2.1 - - " + TIME + R"( "GET / HTTP/1.1" 200 1)";
  // Only the leading "host:port" field separates this line from the combined one, so detection has
  // to look at the front of the line as well as its end.
  const std::string vhost = "example.de:80 " + combined;
  const std::string ipv6 = "2001:db8::1 - - " + TIME + R"( "GET / HTTP/1.1" 200 1 "-" "-")";
  // An unreadable line between readable ones must not spoil the choice.
  EXPECT_EQ(detect_access_log_format({combined, "kaputt", combined}), AccessLogFormat::Combined);
  EXPECT_EQ(detect_access_log_format({common}), AccessLogFormat::Common);
  EXPECT_EQ(detect_access_log_format({vhost, vhost}), AccessLogFormat::VhostCombined);
  EXPECT_EQ(detect_access_log_format({"example.de:80 " + common}), AccessLogFormat::VhostCommon);
  EXPECT_EQ(detect_access_log_format({ipv6, ipv6}), AccessLogFormat::Combined)
      << "an IPv6 address first is no virtual host";
  // No format reads this line, so the answer is Unknown rather than a default; the empty list
  // below gives the same.
  EXPECT_EQ(detect_access_log_format({"<html><body>Fehler</body></html>"}),
            AccessLogFormat::Unknown);
  EXPECT_EQ(detect_access_log_format({}), AccessLogFormat::Unknown);
}

namespace {

std::string ipv4(int i) { return "203.0.113." + std::to_string(i + 1); }

}  // namespace

// The fields before the ident decide the format; a wrong choice takes
// "host:port" for the client and the client for the ident, which folds 30
// people into one visitor per host. Each log: 30 page views by 30 clients.
TEST(AccessLogFormat, VirtualHostFieldsAndAMinorityOfOddLinesGiveTheRightVisitors) {
  struct Case {
    const char* name;
    // A plain function pointer, which is why the lambdas below capture nothing and are converted
    // with a leading +.
    std::string (*first_fields)(int i);  // everything before " - - [" of line i
    const char* format;
    std::int64_t visitors;
    std::int64_t unreadable = 0;
  };
  // In the last case i = 3, 13 and 23 lack the port. Those three lines are unreadable under the
  // majority's format, which leaves 27 visitors. The single ":443" line at i = 7 still counts,
  // because an empty host with a port is readable.
  const std::vector<Case> cases = {
      {"host and port", +[](int i) { return "example.de:443 " + ipv4(i); }, "vhost_combined", 30},
      {"port without host (nginx default server)", +[](int i) { return ":443 " + ipv4(i); },
       "vhost_combined", 30},
      {"IPv6 host in brackets", +[](int i) { return "[::1]:80 " + ipv4(i); }, "vhost_combined", 30},
      {"bare IPv6 client, no virtual host",
       +[](int i) { return "2001:db8::" + std::to_string(i + 1); }, "combined", 30},
      {"address and port as host", +[](int i) { return "127.0.0.1:8080 " + ipv4(i); },
       "vhost_combined", 30},
      {"one request without Host header among named ones",
       +[](int i) { return (i == 7 ? ":443 " : "example.de:443 ") + ipv4(i); }, "vhost_combined",
       30},
      {"a few odd first fields",
       +[](int i) { return (i % 10 == 3 ? "example.de " : "example.de:443 ") + ipv4(i); },
       "vhost_combined", 27, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrafficSummariser summariser;
    // The seconds are padded to two digits, so i = 7 gives 10:00:07. All lines fall on one day and
    // carry the same agent, which leaves the client address as the only thing that tells visitors
    // apart.
    for (int i = 0; i < 30; ++i) {
      const std::string line =
          c.first_fields(i) + " - - [04/Mar/2024:10:00:" + (i < 10 ? "0" : "") + std::to_string(i) +
          R"( +0100] "GET /seite HTTP/1.1" 200 100 "-" ")" + CHROME + "\"";
      summariser.add_line(i + 1, line, false);
    }
    // The format and the counts are read only from this result, after all 30 lines have been
    // added.
    const LogSummary s = summariser.finish({});
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.unreadable, c.unreadable);
    // Must be an ASSERT: the next line indexes days[0], which would be out of range if no day was
    // found.
    ASSERT_EQ(s.days.size(), 1u);
    EXPECT_EQ(s.days[0].visitors, c.visitors);
  }
}

namespace {

// What one read delivered: the lines in callback order, the numbers of the over-long ones, and the
// reader's own verdict.
struct Collected {
  std::vector<std::string> lines;
  std::vector<std::int64_t> too_long;
  LogReadOutcome outcome;
};

// Reads bytes in memory and records every callback. An over-long line goes into both lists, so
// lines[n - 1] still belongs to line number n.
Collected collect(const std::string& bytes) {
  Collected c;
  c.outcome =
      read_log_lines_from_bytes(bytes, [&c](std::int64_t n, std::string_view line, bool long_line) {
        if (long_line) c.too_long.push_back(n);
        // Copied because a string_view does not own its characters.
        c.lines.push_back(std::string(line));
      });
  return c;
}

}  // namespace

TEST(LogFileReading, PlainAndGzipGiveTheSameLines) {
  // Covers a CR LF end, a plain LF end, an empty line that must be kept, and a last line without
  // an end.
  const std::string text = "eins\r\nzwei\n\ndrei ohne Zeilenende";
  const std::vector<std::string> expected = {"eins", "zwei", "", "drei ohne Zeilenende"};
  // The third form splits "zwei" across two gzip members and adds 16 zero bytes. The line must
  // come out whole, and the zeros must be neither an extra line nor damage.
  for (const std::string& bytes :
       {text, gzip(text),
        gzip("eins\r\nzw") + gzip("ei\n\ndrei ohne Zeilenende") + std::string(16, '\0')}) {
    Collected c = collect(bytes);
    EXPECT_EQ(c.lines, expected);
    EXPECT_FALSE(c.outcome.incomplete) << c.outcome.damage;
    EXPECT_EQ(c.outcome.lines, 4);
  }
  EXPECT_FALSE(collect(text).outcome.gzip);
  EXPECT_TRUE(collect(gzip(text)).outcome.gzip);
  // Empty input is a complete log without lines, not a cut-off one.
  Collected empty = collect("");
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_FALSE(empty.outcome.incomplete);
}

// Lines read before the break must still be delivered, while the outcome reports the log as
// incomplete. Half the file is missing in the first part; in the second the length is right but
// two bytes are wrong.
TEST(LogFileReading, CutGzipCountsWhatWasReadAndSaysIncomplete) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "Zeile " + std::to_string(i) + " mit etwas Text\n";
  const std::string whole = gzip(text, 1);
  Collected cut = collect(whole.substr(0, whole.size() / 2));
  EXPECT_TRUE(cut.outcome.incomplete);
  EXPECT_EQ(cut.outcome.damage, "GZIP-Daten enden vorzeitig");
  // The limits are loose because the number of lines in half the compressed data depends on the
  // compression. They only show that much was read, but not everything.
  EXPECT_GT(cut.lines.size(), 1000u);
  EXPECT_LT(cut.lines.size(), 20000u);
  // Numbering starts at 0, so index and number agree; this shows that early lines arrive intact
  // and in order.
  EXPECT_EQ(cut.lines[500], "Zeile 500 mit etwas Text");

  std::string damaged = whole;
  // XOR with a value other than zero changes the byte whatever it held, so the damage is certain.
  damaged[damaged.size() / 2] ^= 0x55;
  damaged[damaged.size() / 2 + 1] ^= 0x55;
  // Damaged data inflates to garbage until zlib notices (at the latest by
  // the checksum at the end): what was read is kept, the log is incomplete.
  Collected bad = collect(damaged);
  EXPECT_TRUE(bad.outcome.incomplete);
  // Compares the start only, since rfind with position 0 looks nowhere else. The rest of the
  // message is left open.
  EXPECT_EQ(bad.outcome.damage.rfind("GZIP-Daten beschaedigt: ", 0), 0u) << bad.outcome.damage;
}

TEST(LogFileReading, OverLongLinesAreSkippedAsOne) {
  // Five lines: "vorher", one byte over the limit, "nachher", exactly the limit, and three times
  // the limit without a line end. The fourth ends in CR LF, so the CR must not count towards the
  // limit.
  const std::string text = "vorher\n" + std::string(MAX_LOG_LINE_BYTES + 1, 'x') + "\nnachher\n" +
                           std::string(MAX_LOG_LINE_BYTES, 'y') + "\r\n" +
                           std::string(3 * MAX_LOG_LINE_BYTES, 'z');
  for (const std::string& bytes : {text, gzip(text)}) {
    Collected c = collect(bytes);
    // The last line would fill the limit three times, yet has to count as one. Stopping here on a
    // wrong count also protects the indexing below.
    ASSERT_EQ(c.lines.size(), 5u);
    EXPECT_EQ(c.lines[0], "vorher");
    EXPECT_EQ(c.lines[2], "nachher");
    EXPECT_EQ(c.lines[3].size(), MAX_LOG_LINE_BYTES) << "exactly the limit is read";
    // Lines are numbered from 1, so the x line is 2 and the z line is 5. The outer parentheses
    // keep the macro from splitting its arguments at the comma in the braces.
    EXPECT_EQ(c.too_long, (std::vector<std::int64_t>{2, 5}));
  }
}
