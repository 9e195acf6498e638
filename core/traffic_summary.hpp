// The summary of one access log: figures per day, the most requested pages
// and not-found paths, referring hosts, browser and bot families, requests
// per hour of day, and the lines that could not be read. Made in one pass
// over the file with little memory, and small enough to keep beside the log.
//
// Privacy: a summary holds no client address, no user name, no full user
// agent and no query string. Visitors are counted through 64-bit hashes of
// address and user agent held in memory while the log is read; neither the
// hashes nor the texts are ever part of the result.
//
// Definitions:
//   request      every readable line
//   page view    a request for a document (its path does not end in one of
//                STATIC_FILE_EXTENSIONS) with method GET or POST, answered
//                with 2xx or 304, by a person (not a bot, not a program)
//   visitor      a distinct pair of client address and user agent within a
//                day that made at least one page view (so a day has never
//                more visitors than page views); estimated beyond
//                VISITORS_EXACT_LIMIT
//   bot          a user agent that contains one of BOT_NAMES, or one of
//                BOT_WORDS (any case) ending a word ("MojeekBot/0.11",
//                "Slackbot 1.0", "msnbot-media") or as a word, not inside
//                one ("robots"); the phone maker "CUBOT" ("CUBOT_X30",
//                "Cubot Note") is no bot
//   path         as counted_path gives it: without query, fragment and
//                ";" parameters, segments with personal data replaced
//   program      a user agent of PROGRAM_NAMES (curl, wget, ...): family "Programme"
//   day, hour    as written in the log (the server's local time)
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/access_log.hpp"
#include "core/compact_json.hpp"
#include "core/json.hpp"

namespace olvara::core {

inline constexpr std::size_t TOP_PAGES = 20;
inline constexpr std::size_t TOP_NOT_FOUND = 20;
inline constexpr std::size_t TOP_REFERRERS = 10;
inline constexpr std::size_t TOP_FAMILIES = 10;
// Unreadable lines listed with number and reason (all are counted).
inline constexpr std::size_t UNREADABLE_LISTED = 20;
// Paths and hosts are counted exactly up to this many different ones per
// log, and up to about this many bytes of them per ranked list (long keys
// reach it first: 300-byte paths at about 15,000); beyond that the rarest
// are dropped to keep memory small.
inline constexpr std::size_t DISTINCT_KEYS_LIMIT = 50000;
inline constexpr std::size_t DISTINCT_KEY_BYTES_LIMIT = 6 * 1024 * 1024;
// A path is listed in top_pages and top_not_found only when at least this
// many requests reached it: a path requested once is too often one person's.
inline constexpr std::int64_t RANKED_PATH_MIN_REQUESTS = 2;
// Visitors are counted exactly while the days of a log hold at most this
// many of them together; a day that would pass it is estimated from then on
// (about 1.6 % off), which bounds the memory for millions of clients.
inline constexpr std::size_t VISITORS_EXACT_LIMIT = 250000;
// Days one log can hold besides those of its period (a log spans weeks);
// lines dated on further days are counted as outside the period and not
// further. A log with a period keeps the first days found, one without a
// period the newest.
inline constexpr std::size_t MAX_DAYS_PER_LOG = 1000;
// What a path segment with personal data is counted as, and the length from
// which a segment of letters and digits can be a token.
inline constexpr std::string_view PATH_ID_PLACEHOLDER = "{id}";
inline constexpr std::size_t TOKEN_MIN_LENGTH = 16;

// Path endings (after the last dot of the last path segment, any case) of
// static files: images, scripts, styles, fonts, media, downloads and the
// machine-read files robots.txt and sitemaps. Requests for them are no page views.
inline constexpr auto STATIC_FILE_EXTENSIONS = std::to_array<std::string_view>(
    {"css",  "js",  "mjs", "map",  "png",  "jpg",  "jpeg",  "gif",  "webp", "avif", "svg",
     "ico",  "bmp", "tif", "tiff", "apng", "woff", "woff2", "ttf",  "otf",  "eot",  "mp4",
     "webm", "ogg", "ogv", "mp3",  "wav",  "m4a",  "flac",  "mov",  "avi",  "pdf",  "zip",
     "gz",   "tgz", "rar", "7z",   "txt",  "xml",  "csv",   "json", "wasm", "swf",  "webmanifest"});

// A crawler name as it appears in user agents (matched in any case) and the
// family it is counted under. Checked in this order, before the words
// "bot", "crawler" and "spider" (family "Andere Bots").
struct BotName {
  std::string_view needle;  // lower case
  std::string_view family;
};
inline constexpr auto BOT_NAMES = std::to_array<BotName>({
    {"googlebot", "Googlebot"},
    {"adsbot-google", "Googlebot"},
    {"mediapartners-google", "Googlebot"},
    {"google-inspectiontool", "Googlebot"},
    {"bingbot", "Bingbot"},
    {"bingpreview", "Bingbot"},
    {"yandex", "YandexBot"},
    {"baiduspider", "Baiduspider"},
    {"duckduckbot", "DuckDuckBot"},
    {"slurp", "Yahoo Slurp"},
    {"applebot", "Applebot"},
    {"facebookexternalhit", "Facebook"},
    {"meta-externalagent", "Facebook"},
    {"twitterbot", "Twitterbot"},
    {"linkedinbot", "LinkedInBot"},
    {"ahrefsbot", "AhrefsBot"},
    {"semrushbot", "SemrushBot"},
    {"mj12bot", "MJ12bot"},
    {"dotbot", "DotBot"},
    {"petalbot", "PetalBot"},
    {"bytespider", "Bytespider"},
    {"gptbot", "GPTBot"},
    {"chatgpt-user", "GPTBot"},
    {"claudebot", "ClaudeBot"},
    {"ccbot", "CCBot"},
    {"amazonbot", "Amazonbot"},
    {"seznambot", "SeznamBot"},
    {"sogou", "Sogou"},
    {"exabot", "Exabot"},
    {"ia_archiver", "Internet Archive"},
    {"archive.org_bot", "Internet Archive"},
    {"uptimerobot", "UptimeRobot"},
    {"pingdom", "Pingdom"},
    {"qwantify", "Qwant"},
    {"blexbot", "BLEXBot"},
    {"dataforseobot", "DataForSeoBot"},
});
inline constexpr auto BOT_WORDS = std::to_array<std::string_view>({"bot", "crawler", "spider"});

// User agents of programs and libraries (lower case, matched in any case):
// family "Programme".
inline constexpr auto PROGRAM_NAMES = std::to_array<std::string_view>(
    {"curl/",   "wget/",          "python-requests", "python-urllib", "python-httpx",
     "aiohttp", "go-http-client", "java/",           "okhttp",        "libwww-perl",
     "lwp::",   "php/",           "guzzlehttp",      "axios/",        "node-fetch",
     "undici",  "postmanruntime", "httpie",          "powershell",    "apache-httpclient",
     "scrapy",  "winhttp"});

enum class AgentKind { Person, Bot, Program };

// The family of a user agent ("Chrome", "Googlebot", "Programme",
// "Unbekannt" for none) and whether it is a person, bot or program.
struct AgentFamily {
  std::string_view name;
  AgentKind kind = AgentKind::Person;
};
AgentFamily classify_user_agent(std::string_view agent);

// True when the path (without query) names a static file by its ending.
//   "/css/site.css" -> true; "/kontakt" -> false; "/a.b/" -> false
bool is_static_path(std::string_view path);

// The path a request target is counted under: escapes resolved; query,
// fragment and parameters after ";" cut off; an absolute address reduced to
// its path; a segment that holds an "@" (also "%40", "%2540") or a long
// token replaced by PATH_ID_PLACEHOLDER; at most 300 bytes. A token has
// TOKEN_MIN_LENGTH or more characters (escaped braces "%7B" "%7D" around it
// aside): hexadecimal digits with a decimal digit among them (also in
// groups joined by "-", "_" or ".", one of eight or more: hashes, UUIDs,
// long numbers; not dates), or letters, digits, "-" and "_" with upper case
// and digits that switch between letters and digits or from lower to upper
// case three times or more. Lower-case slugs ("iphone15pro256gb") and
// CamelCase words ("DieBesteWahlFuerSie") are kept. "" when the target has
// no path.
//   "/shop;jsessionid=ABCDEF0123456789"                -> "/shop"
//   "/passwort-zuruecksetzen/9f86d081884c7d659a2feaa0c55ad015"
//                                                      -> "/passwort-zuruecksetzen/{id}"
//   "/newsletter/abmelden/max.mustermann@example.de"   -> "/newsletter/abmelden/{id}"
//   "/2026/12/jahresrueckblick?utm=x"                  -> "/2026/12/jahresrueckblick"
std::string counted_path(std::string_view target);

// The host of a referrer address, lower case, without user, port and path;
// "" when it has none.
//   "https://User@WWW.Example.de:8443/a?b" -> "www.example.de"
std::string referrer_host(std::string_view referrer);

using SummaryDay = std::chrono::sys_days;

struct DayFigures {
  SummaryDay day;
  std::int64_t requests = 0;
  std::int64_t page_views = 0;
  std::int64_t visitors = 0;
  std::int64_t bytes = 0;
  std::array<std::int64_t, 4> status{};  // 2xx, 3xx, 4xx, 5xx
  std::int64_t not_found = 0;            // 404
  std::int64_t bots = 0;
  bool operator==(const DayFigures&) const = default;
};

struct RankedCount {
  std::string name;
  std::int64_t count = 0;
  bool operator==(const RankedCount&) const = default;
};

struct UnreadableLine {
  std::int64_t line = 0;
  std::string reason;
  bool operator==(const UnreadableLine&) const = default;
};

struct SummaryPeriod {
  SummaryDay from;
  SummaryDay to;  // last day included
  bool operator==(const SummaryPeriod&) const = default;
};

struct LogSummary {
  std::string format = "unknown";  // access_log_format_name
  std::int64_t lines = 0;          // lines read, blank lines left out
  std::int64_t unreadable = 0;
  std::vector<UnreadableLine> unreadable_lines;  // the first UNREADABLE_LISTED
  bool incomplete = false;                       // the file's data ended early or is damaged
  std::string incomplete_reason;                 // German, "" when complete
  std::optional<SummaryPeriod> period;           // the file's period, when known
  std::int64_t outside_period = 0;               // readable lines dated outside it
  std::vector<DayFigures> days;                  // in day order
  std::array<std::int64_t, 24> hours{};
  std::vector<RankedCount> top_pages;      // page views per path
  std::vector<RankedCount> top_not_found;  // 404 answers per path
  std::vector<RankedCount> referrers;      // requests per referring host, the site's own left out
  std::vector<RankedCount> families;       // requests per browser, bot or program family
  bool operator==(const LogSummary&) const = default;
};

// Summarises a log fed line by line (as read_log_lines hands them over).
// The format is recognised from the first FORMAT_PROBE_LINES non-blank
// lines; those lines are held until then (blank lines are not). Ranked
// lists hold at most DISTINCT_KEYS_LIMIT keys and DISTINCT_KEY_BYTES_LIMIT
// bytes each, a log at most MAX_DAYS_PER_LOG days and VISITORS_EXACT_LIMIT
// visitors held exactly.
class TrafficSummariser {
 public:
  explicit TrafficSummariser(std::optional<SummaryPeriod> period = std::nullopt);
  ~TrafficSummariser();
  TrafficSummariser(const TrafficSummariser&) = delete;
  TrafficSummariser& operator=(const TrafficSummariser&) = delete;

  void add_line(std::int64_t number, std::string_view line, bool too_long);
  // The summary; the summariser is spent afterwards.
  LogSummary finish(const LogReadOutcome& outcome);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads and summarises one log file (gzip or plain text). A file that is not
// a log at all gives format "unknown" with its lines counted as unreadable.
// Fails with OsError when the file cannot be opened or read.
LogSummary summarise_access_log(const std::filesystem::path& path,
                                std::optional<SummaryPeriod> period = std::nullopt);

// "2024-03-01"
std::string summary_day_text(SummaryDay day);
std::optional<SummaryDay> parse_summary_day(std::string_view text);

// The summary as JSON (members in this order):
//   {"format", "lines", "unreadable", "incomplete", "incomplete_reason",
//    "period": {"from", "to"} | null, "outside_period",
//    "unreadable_lines": [{"line", "reason"}],
//    "days": [{"day", "requests", "page_views", "visitors", "bytes", "status_2xx",
//              "status_3xx", "status_4xx", "status_5xx", "not_found", "bots"}],
//    "hours": [24 numbers], "top_pages": [{"path", "requests"}],
//    "top_not_found": [{"path", "requests"}], "referrers": [{"host", "requests"}],
//    "families": [{"name", "requests"}]}
Json log_summary_json(const LogSummary& summary);

// Reading the text of log_summary_json(...).dump() (compact, members in the
// order above) without nlohmann's parser, for readers of many summaries.
// `in` stands at the "format" key; reads the members from "format" to
// "outside_period" (`scalars_only`) or to "families", not the closing
// brace. False when the text has not that shape (a damaged summary).
bool read_log_summary_members(CompactJsonReader& in, LogSummary& out, bool scalars_only = false);

// The summary of log_summary_json(...).dump()'s text. Fails with JsonError
// when the text has not that shape.
LogSummary log_summary_from_text(std::string_view text);

}  // namespace olvara::core
