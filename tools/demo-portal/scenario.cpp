// Scenario loading of the demo portal: JSON form, defaults, log generation.
#include <zlib.h>

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/system.hpp"
#include "portal.hpp"

namespace olvara::demo_portal {

// Needs extern here because a namespace-scope const object has internal linkage by default.
// default_scenario() runs this text through the same parse_scenario() as a file, so the checks
// below apply to it as well.
extern const char* const kDefaultScenarioJson;  // generated from scenarios/default.json

namespace {

// The common exit for format errors; `where` is a path such as "packages[2].name" so that the
// message points into the JSON. [[noreturn]] lets functions with a return value end on a call to
// it.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ValueError("Szenario: " + where + ": " + what);
}

// Rejects members that the scenario format does not know, so a typo in a
// scenario file is reported instead of silently falling back to a default.
void check_members(const Json& object, const std::string& where,
                   std::initializer_list<const char*> known) {
  // Also turns null, lists and plain values away, so callers can use contains() and [] on the
  // object afterwards without checking its type again.
  if (!object.is_object()) fail(where, "Objekt erwartet");
  for (const auto& [key, value] : object.items()) {
    bool found = false;
    for (const char* name : known) found = found || key == name;
    if (!found) fail(where, "unbekanntes Feld \"" + key + "\"");
  }
}

// A missing member and an explicit null both give the fallback, while an empty string is kept as a
// value. Integers are accepted and written out, so a cid may be given as 10001 or "10001";
// fractions, booleans, lists and objects are rejected.
std::string get_text(const Json& object, const char* key, const std::string& where,
                     const std::string& fallback = {}) {
  // contains() has to come first: on a const object, [] must not be asked for a key that is
  // absent.
  if (!object.contains(key) || object[key].is_null()) return fallback;
  const Json& value = object[key];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  fail(where + "." + key, "Text erwartet");
}

bool get_bool(const Json& object, const char* key, const std::string& where, bool fallback) {
  if (!object.contains(key) || object[key].is_null()) return fallback;
  if (!object[key].is_boolean()) fail(where + "." + key, "true oder false erwartet");
  return object[key].get<bool>();
}

// Both bounds are inclusive. The fallback is returned without a range check, so callers must pass
// one that is sensible by itself.
int get_int(const Json& object, const char* key, const std::string& where, int fallback,
            int min_value, int max_value) {
  if (!object.contains(key) || object[key].is_null()) return fallback;
  const Json& value = object[key];
  if (!value.is_number_integer()) fail(where + "." + key, "ganze Zahl erwartet");
  // Read with 64 bits and narrowed only after the range check. Read straight into an int,
  // 4294967297 could wrap to 1 and pass as a small valid number.
  const auto number = value.get<std::int64_t>();
  if (number < min_value || number > max_value) {
    fail(where + "." + key,
         "Wert ausserhalb " + std::to_string(min_value) + " bis " + std::to_string(max_value));
  }
  return static_cast<int>(number);
}

// Decodes Base64 that may be wrapped over several lines. Empty or all-blank input gives an empty
// string; a length that is not a multiple of four after removing the blanks is an error.
std::string base64_decode(std::string_view encoded, const std::string& where) {
  std::string compact;
  for (char c : encoded) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact.push_back(c);
  }
  if (compact.size() % 4 != 0) fail(where, "ungültiges Base64");
  // Four characters carry three bytes, and EVP_DecodeBlock writes that full amount whether or not
  // the input is padded, so the buffer must have this size before the call.
  std::string out(compact.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(compact.data()),
                                      static_cast<int>(compact.size()));
  if (written < 0) fail(where, "ungültiges Base64");
  // EVP_DecodeBlock counts the zero bytes that stand for '=' as output, so they are cut off here.
  // "TQ==" has 4 characters, 3 bytes are written, 2 are padding, and the single byte "M" remains.
  std::size_t padding = 0;
  if (!compact.empty() && compact.back() == '=') ++padding;
  if (compact.size() > 1 && compact[compact.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

struct Date {
  int year, month, day;
};

// Checks the shape only, two digits, two digits, four digits, and not the calendar: "31.02.2024"
// comes back as year 2024, month 2, day 31. Text of another shape, such as "1.3.2024" or an empty
// string, gives nullopt, and the callers choose their own substitute.
std::optional<Date> parse_german_date(const std::string& text) {
  static const core::text::Regex pattern(R"(^(\d{2})\.(\d{2})\.(\d{4})$)");
  const auto match = pattern.full_match(text);
  if (!match) return std::nullopt;
  // The groups are in day, month, year order, while Date is filled year first. stoi cannot fail
  // here because the pattern admits at most four digits.
  return Date{std::stoi(match->group(3)), std::stoi(match->group(2)), std::stoi(match->group(1))};
}

// Pads day and month to two digits, the form that parse_german_date() requires, so that default
// periods can be read back by generate_log() and download_file_name().
std::string format_german_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02u.%02u.%04d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  return buffer;
}

// Takes the calendar day of the local time zone and stores it as a sys_days for day arithmetic.
// Shortly after local midnight this can differ from the UTC day.
std::chrono::sys_days local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  // The Windows variant takes the result first and the time second, the reverse of localtime_r.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // tm counts years from 1900 and months from 0, hence the two corrections.
  return std::chrono::sys_days{std::chrono::year{local.tm_year + 1900} /
                               std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
                               std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

// A plausible access log in the combined log format, the same for the same
// package and period. Addresses come from the documentation ranges.
std::string generate_log(const PackageSpec& package, int line_count) {
  static constexpr std::array<const char*, 8> kPaths = {"/",
                                                        "/index.html",
                                                        "/kontakt",
                                                        "/impressum",
                                                        "/shop/artikel?id=17",
                                                        "/css/site.css",
                                                        "/bilder/logo.png",
                                                        "/robots.txt"};
  static constexpr std::array<const char*, 4> kAgents = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0 Safari/537.36",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
      "Gecko) Version/17.4 Mobile/15E148 Safari/604.1",
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

  using namespace std::chrono;
  // An unreadable start falls back to 1 March 2024, and an unreadable end to the start, which
  // leaves a one-day log.
  Date from = parse_german_date(package.period_from).value_or(Date{2024, 3, 1});
  Date to = parse_german_date(package.period_to).value_or(from);
  const sys_days first{year{from.year} / month{static_cast<unsigned>(from.month)} /
                       day{static_cast<unsigned>(from.day)}};
  sys_days last{year{to.year} / month{static_cast<unsigned>(to.month)} /
                day{static_cast<unsigned>(to.day)}};
  // A period that ends before it starts is shortened to its first day, which keeps the span
  // positive.
  if (last < first) last = first;
  // The last day counts in full, hence the extra day: 01.03. to 07.03. is 7 days or 604800
  // seconds, and equal dates give 86400.
  const auto span = duration_cast<seconds>(last - first + days{1}).count();

  std::uint32_t state = 2166136261u;  // FNV-1a of the cID seeds the sequence
  for (char c : package.cid) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  // A linear congruential generator that relies on unsigned 32-bit wrap-around. Its lowest bits
  // repeat after very few steps, so they are shifted out before the callers take small remainders
  // such as % 2 or % 8.
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const std::string host = package.domains.empty() ? std::string("-") : package.domains.front();

  std::string out;
  for (int i = 0; i < line_count; ++i) {
    const auto offset = seconds{span * i / std::max(line_count, 1)};
    const sys_seconds stamp = sys_seconds{first} + offset;
    const year_month_day ymd{floor<days>(stamp)};
    const hh_mm_ss clock{stamp - floor<days>(stamp)};
    const char* path = kPaths[next() % kPaths.size()];
    const unsigned roll = next() % 20;
    // One roll in twenty gives 404, one gives 304 and the other eighteen give 200. A 304 carries
    // no body, so its size is written as 0 below and no random number is drawn for it.
    const int status = roll == 0 ? 404 : (roll == 1 ? 304 : 200);
    char line[512];
    // The last octet runs from 1 to 254, leaving out 0 and 255, and body sizes run from 200 to
    // 40199. Month names come from a fixed table, so the log does not depend on the locale.
    std::snprintf(line, sizeof line,
                  "%s.%u - - [%02u/%s/%04d:%02d:%02d:%02d +0100] \"GET %s HTTP/1.1\" %d %u "
                  "\"https://%s/\" \"%s\"\n",
                  (next() % 2 == 0) ? "203.0.113" : "198.51.100", 1 + next() % 254,
                  static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), path, status,
                  status == 304 ? 0u : 200 + next() % 40000, host.c_str(),
                  kAgents[next() % kAgents.size()]);
    out += line;
  }
  return out;
}

// The match is exact, including case, and the error lists the accepted words. A new enum value
// needs a line here and a word in that list.
ConsentOverlay parse_consent(const std::string& text, const std::string& where) {
  if (text == "none") return ConsentOverlay::None;
  if (text == "first_page") return ConsentOverlay::FirstPage;
  if (text == "every_page") return ConsentOverlay::EveryPage;
  if (text == "reappearing") return ConsentOverlay::Reappearing;
  fail(where, "unbekannter Wert \"" + text + "\" (none, first_page, every_page, reappearing)");
}

DownloadAnswer parse_answer(const std::string& text, const std::string& where) {
  if (text == "gzip") return DownloadAnswer::Gzip;
  if (text == "html") return DownloadAnswer::Html;
  if (text == "empty") return DownloadAnswer::Empty;
  if (text == "status") return DownloadAnswer::Status;
  if (text == "redirect") return DownloadAnswer::Redirect;
  if (text == "truncated") return DownloadAnswer::Truncated;
  fail(where,
       "unbekannte Antwort \"" + text + "\" (gzip, html, empty, status, redirect, truncated)");
}

// `from` and `to` are input and output: they arrive holding the defaults, and only the ends that
// are given replace them. With 01.03.2024 and 07.03.2024 as defaults, {"to": "05.03.2024"} changes
// the end alone. The texts are not checked as dates here.
void read_period(const Json& object, const std::string& where, std::string& from, std::string& to) {
  if (!object.contains("period") || object["period"].is_null()) return;
  const Json& period = object["period"];
  check_members(period, where + ".period", {"from", "to"});
  from = get_text(period, "from", where + ".period", from);
  to = get_text(period, "to", where + ".period", to);
}

// Turns one list entry into a complete PackageSpec whose log_gzip is filled from one of the three
// log sources. `index` serves the error path and the default cID; the default period comes from
// the scenario.
PackageSpec parse_package(const Json& item, std::size_t index, const std::string& default_from,
                          const std::string& default_to) {
  const std::string where = "packages[" + std::to_string(index) + "]";
  check_members(item, where,
                {"name", "order_number", "cid", "domains", "statistics", "period", "log",
                 "log_gzip_base64", "log_generated_lines", "download"});
  PackageSpec package;

  if (!item.contains("name")) fail(where, "\"name\" fehlt");
  if (item["name"].is_string()) {
    package.name_lines.push_back(item["name"].get<std::string>());
  } else if (item["name"].is_array()) {
    for (const Json& line : item["name"]) {
      if (!line.is_string()) fail(where + ".name", "Texte erwartet");
      package.name_lines.push_back(line.get<std::string>());
    }
  } else {
    fail(where + ".name", "Text oder Liste von Texten erwartet");
  }
  // Trimming comes before the removal so that lines of blanks are dropped too. At least one line
  // must survive, which means name() is not empty for a parsed package.
  for (auto& line : package.name_lines) line = core::text::trim(line);
  std::erase_if(package.name_lines, [](const std::string& line) { return line.empty(); });
  if (package.name_lines.empty()) fail(where + ".name", "leer");

  package.order_number = core::text::trim(get_text(item, "order_number", where));
  package.cid = core::text::trim(get_text(item, "cid", where, std::to_string(10001 + index)));
  // Checked after trimming, so " 0 " is refused as well. The default is 10001 plus the index,
  // 10001 for the first entry; an explicit "10002" there collides with the default of the second,
  // which parse_scenario() reports as a duplicate.
  if (package.cid.empty() || package.cid == "0") {
    fail(where + ".cid", "darf weder leer noch 0 sein (0 ist die Paketliste)");
  }
  if (item.contains("domains")) {
    if (!item["domains"].is_array()) fail(where + ".domains", "Liste erwartet");
    for (const Json& domain : item["domains"]) {
      if (!domain.is_string()) fail(where + ".domains", "Texte erwartet");
      package.domains.push_back(domain.get<std::string>());
    }
  }
  package.statistics = get_bool(item, "statistics", where, true);
  package.period_from = default_from;
  package.period_to = default_to;
  // Must stay ahead of the log handling below, because generate_log() takes its time stamps from
  // the package's own period.
  read_period(item, where, package.period_from, package.period_to);

  // Counts the presence of the members, not their values, so even a null counts as a source. With
  // none of them given, the last branch generates 40 lines.
  const int sources = int(item.contains("log")) + int(item.contains("log_gzip_base64")) +
                      int(item.contains("log_generated_lines"));
  if (sources > 1) {
    fail(where, "nur eines von \"log\", \"log_gzip_base64\", \"log_generated_lines\" angeben");
  }
  // The decoded bytes go into log_gzip as they are, with no check that they are gzip, and log_text
  // stays unset. The other two sources keep the plain text and compress it.
  if (item.contains("log_gzip_base64")) {
    if (!item["log_gzip_base64"].is_string()) fail(where + ".log_gzip_base64", "Text erwartet");
    package.log_gzip =
        base64_decode(item["log_gzip_base64"].get<std::string>(), where + ".log_gzip_base64");
  } else {
    if (item.contains("log")) {
      if (!item["log"].is_string()) fail(where + ".log", "Text erwartet");
      package.log_text = item["log"].get<std::string>();
    } else {
      const int lines = get_int(item, "log_generated_lines", where, 40, 0, 2'000'000);
      package.log_text = generate_log(package, lines);
    }
    package.log_gzip = gzip_compress(*package.log_text);
  }

  // The short form "download": "html" sets only the answer. The object form can add a status from
  // 100 to 599; without "answer" it means gzip, and without "status" the value preset in
  // PackageSpec stays.
  if (item.contains("download")) {
    const Json& download = item["download"];
    if (download.is_string()) {
      package.download = parse_answer(download.get<std::string>(), where + ".download");
    } else {
      check_members(download, where + ".download", {"answer", "status"});
      package.download = parse_answer(get_text(download, "answer", where + ".download", "gzip"),
                                      where + ".download.answer");
      package.download_status =
          get_int(download, "status", where + ".download", package.download_status, 100, 599);
    }
  }
  return package;
}

}  // namespace

std::string PackageSpec::name() const {
  std::string joined;
  for (const auto& line : name_lines) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  return joined;
}

// Puts the dates in year, month, day order: 01.03.2024 to 07.03.2024 gives
// access_log_20240301-20240307.gz. If either end is not a readable date, the name goes without a
// period. The date pattern limits the digits, so the 31 characters fit the buffer.
std::string PackageSpec::download_file_name() const {
  const auto from = parse_german_date(period_from);
  const auto to = parse_german_date(period_to);
  if (!from || !to) return "access_log.gz";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "access_log_%04d%02d%02d-%04d%02d%02d.gz", from->year,
                from->month, from->day, to->year, to->month, to->day);
  return buffer;
}

// Compresses in a single call and returns a complete gzip stream, also for empty input. No header
// is set, so zlib writes no time stamp and equal input gives equal bytes with the same zlib.
std::string gzip_compress(std::string_view bytes) {
  z_stream stream{};
  // 15 + 16: a gzip wrapper instead of the zlib one.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw RuntimeError("gzip: deflateInit2 fehlgeschlagen");
  }
  // deflateBound() has to follow deflateInit2(), since the bound depends on the chosen level and
  // wrapper. An output buffer of at least this size is what allows one deflate() call with
  // Z_FINISH to reach the end.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  // zlib declares next_in without const but does not write to the input, so the cast leaves the
  // caller's bytes unchanged.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  // Released before the result is checked, so the throw below does not leak the stream's memory.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw RuntimeError("gzip: Komprimierung unvollständig");
  out.resize(written);
  return out;
}

// Checks and fills the scenario from top to bottom and throws at the first error, so no
// half-filled scenario is returned. Order matters in two places: the login comes before the
// prefill, which borrows its values, and the period comes before the packages, which inherit it.
Scenario parse_scenario(const Json& document) {
  check_members(document, "Szenario",
                {"name", "login", "login_page", "consent_overlay", "package_list", "delays_ms",
                 "session_idle_timeout_s", "download_form", "period", "packages"});
  Scenario scenario;
  scenario.name = get_text(document, "name", "name", "Demo");

  if (!document.contains("login")) fail("login", "fehlt");
  const Json& login = document["login"];
  check_members(login, "login", {"identity", "customer_number", "password"});
  scenario.identity = core::text::trim(get_text(login, "identity", "login"));
  scenario.customer_number = core::text::trim(get_text(login, "customer_number", "login"));
  // Unlike the two fields above, the password is not trimmed, so blanks at its ends belong to it.
  // The customer number may stay empty; identity and password may not.
  scenario.password = get_text(login, "password", "login");
  if (scenario.identity.empty()) fail("login.identity", "leer");
  if (scenario.password.empty()) fail("login.password", "leer");

  if (document.contains("login_page")) {
    const Json& page = document["login_page"];
    check_members(page, "login_page", {"prefill"});
    if (page.contains("prefill") && !page["prefill"].is_null()) {
      const Json& prefill = page["prefill"];
      // true prefills the login's own values, while false or null leaves the prefill unset. An
      // object can replace single values, for example a different password with the same identity,
      // and can add a delay of up to 60000 ms.
      if (prefill.is_boolean()) {
        if (prefill.get<bool>())
          scenario.prefill = LoginPrefill{scenario.identity, scenario.password};
      } else {
        check_members(prefill, "login_page.prefill", {"identity", "password", "delay_ms"});
        LoginPrefill fill;
        fill.identity = get_text(prefill, "identity", "login_page.prefill", scenario.identity);
        fill.password = get_text(prefill, "password", "login_page.prefill", scenario.password);
        fill.delay_ms = get_int(prefill, "delay_ms", "login_page.prefill", fill.delay_ms, 0, 60000);
        scenario.prefill = fill;
      }
    }
  }

  scenario.consent = parse_consent(get_text(document, "consent_overlay", "consent_overlay", "none"),
                                   "consent_overlay");

  if (document.contains("package_list")) {
    const Json& list = document["package_list"];
    check_members(list, "package_list", {"scroll_container", "lazy_rows"});
    scenario.lazy_rows = get_bool(list, "lazy_rows", "package_list", false);
    // Lazy rows imply the scroll container, even where the file says "scroll_container": false.
    // lazy_rows must therefore be read first.
    scenario.scroll_container =
        get_bool(list, "scroll_container", "package_list", false) || scenario.lazy_rows;
  }

  if (document.contains("delays_ms")) {
    const Json& delays = document["delays_ms"];
    check_members(delays, "delays_ms",
                  {"login", "package_list", "package", "statistic", "logfiles", "download"});
    // Once "delays_ms" is present, a delay it leaves out is set to 0. The upper limit of 120000 ms
    // is two minutes.
    auto read = [&delays](const char* key, int& target) {
      target = get_int(delays, key, "delays_ms", 0, 0, 120000);
    };
    read("login", scenario.delays.login);
    read("package_list", scenario.delays.package_list);
    read("package", scenario.delays.package);
    read("statistic", scenario.delays.statistic);
    read("logfiles", scenario.delays.logfiles);
    read("download", scenario.delays.download);
  }
  scenario.session_idle_timeout_s =
      get_int(document, "session_idle_timeout_s", "session_idle_timeout_s", 0, 0, 86400 * 365);

  if (document.contains("download_form")) {
    const Json& form = document["download_form"];
    check_members(form, "download_form", {"method"});
    std::string method = get_text(form, "method", "download_form", "POST");
    // Makes "get" and "Get" valid too. The cast to unsigned char is required because toupper() is
    // undefined for negative char values, which bytes outside ASCII can produce.
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (method != "POST" && method != "GET") fail("download_form.method", "POST oder GET erwartet");
    scenario.download_form_method = method;
  }

  // Without a period the form shows the seven days up to yesterday, as the
  // portal does for the current log.
  const auto today = local_today();
  // Arithmetic on sys_days crosses month ends correctly: on 03.03.2024 this gives 25.02.2024, and
  // the end is 02.03.2024.
  std::string from = format_german_date(today - std::chrono::days{7});
  std::string to = format_german_date(today - std::chrono::days{1});
  read_period(document, "Szenario", from, to);

  // The list must be there, but it may be empty, which gives a scenario without packages.
  if (!document.contains("packages") || !document["packages"].is_array()) {
    fail("packages", "Liste erwartet");
  }
  std::set<std::string> cids;
  std::size_t index = 0;
  for (const Json& item : document["packages"]) {
    PackageSpec package = parse_package(item, index++, from, to);
    // The set holds its own copy of the cID, so the package can be moved away afterwards. Defaults
    // and explicit cIDs are compared alike, as text, so "010" and "10" are different.
    if (!cids.insert(package.cid).second) fail("packages", "cID " + package.cid + " doppelt");
    scenario.packages.push_back(std::move(package));
  }
  return scenario;
}

// Tells three failures apart: OsError for a file that cannot be opened, JsonError for broken JSON,
// and ValueError from parse_scenario() for valid JSON that breaks the scenario format.
Scenario load_scenario(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw OsError("Szenario-Datei kann nicht gelesen werden: " + platform::path_to_utf8(file));
  }
  std::ostringstream content;
  content << in.rdbuf();
  Json document;
  try {
    // Only the parsing is inside the try, so format errors from parse_scenario() keep their own
    // type. An empty file also ends here, because empty text is not valid JSON.
    document = Json::parse(content.str());
  } catch (const Json::exception& error) {
    throw JsonError("Szenario-Datei ist kein gültiges JSON: " + platform::path_to_utf8(file) +
                    ": " + error.what());
  }
  return parse_scenario(document);
}

// Parses the built-in text anew on each call, so a default period follows the current day. A JSON
// syntax error would surface as the library's own exception, not as JsonError.
Scenario default_scenario() { return parse_scenario(Json::parse(kDefaultScenarioJson)); }

}  // namespace olvara::demo_portal
