// Driver of bench/statistics_compare.sh and bench_traffic_statistics: writes
// a realistic gzip access log of a busy site.
//
//   bench_traffic_tool generate FILE LINES [DAYS] [FIRST_DAY]
//
// Combined format, one line per request in time order over DAYS days
// (default 7) from FIRST_DAY (default 2026-12-07): about 60,000 client
// addresses (a fifth IPv6) whose activity follows a long tail, about 3,000
// pages and their images, scripts and styles, 40 user agents (browsers,
// crawlers, programs), statuses 200/304/301/404/500, referrers from the site
// itself and from search engines, more traffic by day than by night.
// Compressed as gzip -6 does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/traffic_log_generator.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != "generate") {
    std::fprintf(stderr, "usage: %s generate FILE LINES [DAYS] [YYYY-MM-DD]\n", argv[0]);
    return 2;
  }
  const long long lines = std::atoll(argv[3]);
  const int days = argc > 4 ? std::atoi(argv[4]) : 7;
  const std::string first = argc > 5 ? argv[5] : "2026-12-07";
  olvara::bench::write_generated_log(olvara::platform::path_from_utf8(argv[2]), lines, days, first);
  return 0;
}
