// A realistic access log of a busy site for the benchmarks (see
// bench_traffic_tool.cpp for its shape). Header-only: two bench programs use it.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/traffic_summary.hpp"

namespace olvara::bench {

// Deterministic pseudo-random numbers (xorshift64*).
class Random {
 public:
  // The low bit is forced on because an all-zero state would stay zero through every shift and
  // xor. Seeds 42 and 43 therefore give the same sequence.
  explicit Random(std::uint64_t seed) : state_(seed | 1) {}
  // Advances the state with three shift-xor steps and scrambles only the returned value: the
  // product is never stored back, so the state stays nonzero.
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // `n` must not be 0. The modulo favours small values slightly, which is negligible for the small
  // ranges drawn here.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Long tail over [0, n): small values much more often.
  std::uint64_t tail(std::uint64_t n) {
    // The top 53 bits divided by 2^53 give a double in [0, 1) with no rounding, as a double holds
    // exactly 53 bits.
    const double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
    // Cubing pulls values towards 0: u = 0.5 becomes 0.125, so half of the draws from tail(60000)
    // fall below 7500. The final modulo keeps the result below `n` whatever the rounding.
    return static_cast<std::uint64_t>(static_cast<double>(n) * u * u * u) % n;
  }

 private:
  std::uint64_t state_;
};

// The text of `lines` log lines over `days` days from `first` ("YYYY-MM-DD").
inline std::string generated_log_text(long long lines, int days, const std::string& first,
                                      std::uint64_t seed = 42) {
  // The array size is fixed at 40: with fewer strings the remaining entries would be null
  // pointers, and the line format below prints them with %s. The last entry, "-", is how a log
  // shows a request without a user agent.
  static const std::array<const char*, 40> agents = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/123.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Safari/537.36 Edg/124.0.0.0",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:125.0) Gecko/20100101 Firefox/125.0",
      "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/17.4 Safari/605.1.15",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
      "Gecko) Version/17.4 Mobile/15E148 Safari/604.1",
      "Mozilla/5.0 (iPad; CPU OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/17.4 Mobile/15E148 Safari/604.1",
      "Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Mobile Safari/537.36",
      "Mozilla/5.0 (Linux; Android 13; SAMSUNG SM-A536B) AppleWebKit/537.36 (KHTML, like Gecko) "
      "SamsungBrowser/24.0 Chrome/117.0.0.0 Mobile Safari/537.36",
      "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Mobile Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Safari/537.36 OPR/109.0.0.0",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:115.0) Gecko/20100101 Firefox/115.0",
      "Mozilla/5.0 (Windows NT 6.1; Trident/7.0; rv:11.0) like Gecko",
      "Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/122.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Linux; Android 12; moto g(60)) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Mobile Safari/537.36",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 16_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
      "Gecko) CriOS/124.0.6367.88 Mobile/15E148 Safari/604.1",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Safari/537.36 Vivaldi/6.6",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/121.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 14.4; rv:125.0) Gecko/20100101 Firefox/125.0",
      "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/124.0.0.0 Mobile Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36",
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like "
      "Gecko) Chrome/124.0.6367.91 Mobile Safari/537.36 (compatible; Googlebot/2.1; "
      "+http://www.google.com/bot.html)",
      "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
      "Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)",
      "Mozilla/5.0 (compatible; SemrushBot/7~bl; +http://www.semrush.com/bot.html)",
      "Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)",
      "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; "
      "+https://openai.com/gptbot)",
      "Mozilla/5.0 (compatible; DotBot/1.2; +https://opensiteexplorer.org/dotbot)",
      "facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)",
      "Mozilla/5.0 (compatible; MJ12bot/v1.4.8; http://mj12bot.com/)",
      "curl/8.5.0",
      "Wget/1.21.3",
      "python-requests/2.31.0",
      "Go-http-client/1.1",
      "Mozilla/5.0 (compatible; UptimeRobot/2.0; http://www.uptimerobot.com/)",
      "-"};
  // Access logs use English month names whatever the locale, so they come from this table.
  static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The order matters for page paths, which are drawn with tail(): the first section gets about 46
  // % of them, since u * u * u < 0.1 for u < 0.464.
  static const std::array<const char*, 10> sections = {
      "produkte",  "blog",    "hilfe",     "shop/artikel", "news",
      "kategorie", "service", "ueber-uns", "karriere",     "downloads"};
  static const std::array<const char*, 9> assets = {
      "/css/site.css",     "/js/app.js",     "/js/vendor.min.js",
      "/bilder/logo.png",  "/favicon.ico",   "/fonts/inter.woff2",
      "/bilder/titel.jpg", "/css/druck.css", "/bilder/icon.svg"};
  // Also drawn with tail(), so the first entry gets about half of the outside referrers.
  static const std::array<const char*, 8> referrers = {"https://www.google.de/",
                                                       "https://www.google.com/",
                                                       "https://www.bing.com/search?q=shop",
                                                       "https://duckduckgo.com/",
                                                       "https://www.facebook.com/",
                                                       "https://t.co/abc",
                                                       "https://www.ecosia.org/search?q=mustermann",
                                                       "https://de.wikipedia.org/wiki/Beispiel"};

  auto start = core::parse_summary_day(first);
  if (!start) throw std::runtime_error("bad first day");
  // One generator with a fixed seed serves all draws, so equal arguments give equal text. Adding,
  // removing or reordering a draw changes everything generated after it.
  Random random(seed);
  std::string out;
  // 230 bytes per line is an estimate that avoids repeated regrowth; longer text merely
  // reallocates.
  out.reserve(static_cast<std::size_t>(lines) * 230);
  const double seconds = static_cast<double>(days) * 86400.0;
  char line[1024];
  for (long long i = 0; i < lines; ++i) {
    // Time: in order over the days, each day warped so that the lines are
    // about four times as dense around midday as at night.
    const double t = seconds * static_cast<double>(i) / static_cast<double>(lines);
    // i / lines stays below 1, so `t` stays below `seconds` and the day index runs from 0 to days
    // - 1.
    const int day = static_cast<int>(t / 86400.0);
    const double u = (t - day * 86400.0) / 86400.0;
    // The slope of this curve is 1 + 0.6 * cos(2 * pi * u): 1.6 at midnight and 0.4 at midday,
    // which gives the fourfold density. It never drops to zero or below, so the lines stay in time
    // order. Example: u = 0.25 becomes about 0.3455, which is 08:17:30 instead of 06:00.
    const double warped = u + 0.6 * std::sin(2.0 * 3.14159265358979 * u) / (2.0 * 3.14159265358979);
    // The clamp keeps rounding at the edges from producing an hour of 24.
    const int second_of_day = std::clamp(static_cast<int>(warped * 86400.0), 0, 86399);
    // Going through calendar days carries over month and year ends: 2026-12-28 plus 4 days is
    // 2027-01-01.
    const std::chrono::year_month_day ymd{*start + std::chrono::days{day}};
    // The address and the agent both derive from this number, so a returning visitor is
    // recognisable across lines.
    const std::uint64_t visitor = random.tail(60000);
    char address[48];
    if (visitor % 5 == 0) {
      // Visitor 12345 gets 2a02:8108:39:6e3::2f; the groups are hexadecimal.
      std::snprintf(
          address, sizeof address, "2a02:8108:%x:%x::%x", static_cast<unsigned>(visitor % 4096),
          static_cast<unsigned>(visitor / 7 % 65536), static_cast<unsigned>(visitor % 251 + 1));
    } else {
      // Visitor 12346 gets 126.123.0.203. The first three parts encode the whole number, so no two
      // of these visitors share an address.
      std::snprintf(
          address, sizeof address, "%u.%u.%u.%u", static_cast<unsigned>(80 + visitor % 100),
          static_cast<unsigned>(visitor / 100 % 256), static_cast<unsigned>(visitor / 25600 % 256),
          static_cast<unsigned>(visitor % 253 + 1));
    }
    // 7 and 40 have no common factor, so visitors spread over the whole table, while each one
    // varies only among three neighbouring agents.
    const char* agent = agents[(visitor * 7 + random.below(3)) % agents.size()];
    std::string path;
    // Out of 100 requests, about 45 fetch assets, 48 pages, 4 missing files, 2 are redirects and 1
    // goes to the checkout.
    const std::uint64_t kind = random.below(100);
    int status = 200;
    if (kind < 45) {
      path = assets[random.below(assets.size())];
      // A quarter of the asset requests are answered from the client's cache.
      if (random.below(4) == 0) status = 304;
    } else if (kind < 93) {
      path = '/';  // appended: "/" + std::string trips GCC 12's -Wrestrict
      path += sections[random.tail(sections.size())];
      path += "/seite-";
      path += std::to_string(random.tail(300));
      if (random.below(3) == 0) path += ".html";
      // The suffix and the query are drawn independently, so one page appears under several
      // targets, such as /blog/seite-12, /blog/seite-12.html and
      // /blog/seite-12?utm_source=news&id=77.
      if (random.below(8) == 0) path += "?utm_source=news&id=" + std::to_string(random.below(9999));
    } else if (kind < 97) {
      path = "/alt/" + std::to_string(random.tail(500)) + ".php";
      status = 404;
    } else if (kind < 99) {
      path = "/";
      status = 301;
    } else {
      path = "/shop/kasse";
      // A tenth of one percent of all lines: about 20 server errors in 20,000 lines.
      status = random.below(10) == 0 ? 500 : 200;
    }
    // The draw happens only for checkout requests, because && stops early for other paths.
    const char* method = path == "/shop/kasse" && random.below(2) == 0 ? "POST" : "GET";
    // A 304 answer has no body, so its size is 0; other sizes run from 200 to 80199, mostly small.
    const std::uint64_t bytes = status == 304 ? 0 : 200 + random.tail(80000);
    std::string referrer = "-";
    if (kind < 45) {
      // Assets are loaded by a page of the site itself, so their referrer is always internal.
      referrer = "https://www.mustermann-shop.de/" +
                 std::string(sections[random.below(sections.size())]) + "/";
    } else if (random.below(3) == 0) {
      referrer = referrers[random.tail(referrers.size())];
    }
    // snprintf returns the length the full line needs, even if it had been cut, and the append
    // below relies on it. The longest address, path, referrer and agent together stay well below
    // 1024 bytes; keep it so when adding longer strings. The zone is +0100 in every season.
    const int length = std::snprintf(
        line, sizeof line,
        "%s - - [%02u/%s/%04d:%02d:%02d:%02d +0100] \"%s %s HTTP/%s\" %d %llu \"%s\" \"%s\"\n",
        address, static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
        static_cast<int>(ymd.year()), second_of_day / 3600, second_of_day / 60 % 60,
        second_of_day % 60, method, path.c_str(), random.below(3) == 0 ? "2.0" : "1.1", status,
        static_cast<unsigned long long>(bytes), referrer.c_str(), agent);
    out.append(line, static_cast<std::size_t>(length));
  }
  return out;
}

// gzip of the text as `gzip -6` writes it.
inline std::string gzip_text(const std::string& text) {
  z_stream stream{};
  // Window bits 15 plus 16 make zlib write a gzip header and trailer instead of its own wrapper; 8
  // is the default memory level.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound needs the initialised stream, as the bound depends on its settings. With this
  // much room a single deflate call can finish.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  // zlib's input pointer is not const by default, but deflate only reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // Cuts the buffer to the bytes written, while the stream still holds the count.
  out.resize(stream.total_out);
  // Released before the check, so the throw below does not leak zlib's state.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// Builds both the text and its compressed form in memory before the file is written. The seed
// stays at its default, so the same arguments give the same log.
inline void write_generated_log(const std::filesystem::path& file, long long lines, int days,
                                const std::string& first) {
  core::write_file_atomically(file, gzip_text(generated_log_text(lines, days, first)));
}

}  // namespace olvara::bench
