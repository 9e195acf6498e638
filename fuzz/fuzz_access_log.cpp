// Fuzzes the access log reader and the summary: any bytes, as a plain or
// gzip log, must give a summary that keeps its promises (every line counted
// as read, unreadable or outside, day figures that add up, no more visitors
// than page views, at most the listed number of days and entries, ranked
// paths without "@" and each reached twice, text that writes as JSON), and every line of it must
// parse in every format without reading outside the line. The bytes are also read as a stored
// summary's text, which must be read or refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/access_log.hpp"
#include "core/error.hpp"
#include "core/traffic_summary.hpp"

using namespace olvara;
using namespace olvara::core;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void check_fields(std::string_view line, const AccessLogLine& parsed) {
  const char* begin = line.data();
  const char* end = line.data() + line.size();
  for (std::string_view field : {parsed.vhost, parsed.client, parsed.user, parsed.request,
                                 parsed.method, parsed.target, parsed.referrer, parsed.agent}) {
    check(field.empty() || (field.data() >= begin && field.data() + field.size() <= end));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TrafficSummariser summariser;
  std::int64_t non_blank = 0;
  AccessLogLine parsed;
  const LogReadOutcome outcome = read_log_lines_from_bytes(
      bytes, [&](std::int64_t number, std::string_view line, bool too_long) {
        check(too_long ? line.empty() : line.size() <= MAX_LOG_LINE_BYTES);
        if (too_long || line.find_first_not_of(" \t\r") != std::string_view::npos) ++non_blank;
        for (AccessLogFormat format :
             {AccessLogFormat::Common, AccessLogFormat::Combined, AccessLogFormat::VhostCommon,
              AccessLogFormat::VhostCombined}) {
          if (parse_access_log_line(line, format, parsed) == LineProblem::None) {
            check_fields(line, parsed);
            check(parsed.status >= 0 && parsed.status <= 999 && parsed.bytes >= 0);
          }
        }
        summariser.add_line(number, line, too_long);
      });
  const LogSummary summary = summariser.finish(outcome);
  check(summary.lines == non_blank);
  std::int64_t requests = 0;
  for (const auto& day : summary.days) {
    check(day.page_views <= day.requests && day.visitors <= day.page_views &&
          day.bots <= day.requests);
    requests += day.requests;
  }
  // Without a period, only lines of days beyond MAX_DAYS_PER_LOG are outside.
  check(requests + summary.unreadable + summary.outside_period == summary.lines);
  check(summary.days.size() <= MAX_DAYS_PER_LOG);
  check(summary.unreadable_lines.size() <= UNREADABLE_LISTED);
  check(summary.top_pages.size() <= TOP_PAGES && summary.referrers.size() <= TOP_REFERRERS);
  for (const auto* list : {&summary.top_pages, &summary.top_not_found}) {
    for (const auto& entry : *list) {
      check(entry.count >= RANKED_PATH_MIN_REQUESTS && entry.name.find('@') == std::string::npos);
    }
  }
  check(log_summary_from_text(log_summary_json(summary).dump()) == summary);
  // The same bytes as a stored summary: read or refused, never more.
  try {
    log_summary_from_text(bytes);
  } catch (const JsonError&) {
  }
  return 0;
}
