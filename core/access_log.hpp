// Web-server access logs as hosting servers write them: recognising the
// format of a file from its first readable lines, taking a line apart into
// its fields, and reading a log file (gzip or plain text) line by line.
//
// Formats (one per file):
//   common           1.2.3.4 - user [10/Oct/2024:13:55:36 +0200] "GET / HTTP/1.1" 200 512
//   combined         common + "referrer" "user agent"
//   vhost_common     "host:port " + common (the virtual host first; the host
//                    may be empty, ":443", or an IPv6 address, "[::1]:80")
//   vhost_combined   "host:port " + combined
// Escapes inside the quoted fields are those of both servers: \" and \\,
// \xhh (any case); an unescaped quote always ends a field.
//
// Nothing here keeps a line or a field beyond the call that hands it over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace olvara::core {

enum class AccessLogFormat { Unknown, Common, Combined, VhostCommon, VhostCombined };

// "unknown", "common", "combined", "vhost_common", "vhost_combined".
std::string_view access_log_format_name(AccessLogFormat format);

// Lines longer than this (without the line end) are not read.
inline constexpr std::size_t MAX_LOG_LINE_BYTES = 64 * 1024;
// Lines looked at to recognise a file's format.
inline constexpr std::size_t FORMAT_PROBE_LINES = 50;

// The time stamp of a line as written: the server's local time and its offset.
struct LogTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int offset_minutes = 0;  // "+0530" -> 330, "-0700" -> -420
};

// One line taken apart. Every view points into the line; quoted fields are
// raw (escapes kept), "-" fields are empty.
struct AccessLogLine {
  std::string_view vhost;  // host of "host:port"; empty without the field or host
  std::string_view client;
  std::string_view user;
  LogTime time;
  std::string_view request;  // as written between the quotes
  // "METHOD target [protocol]" when the request has that shape; else empty
  // (a "-", an empty request, bytes of a TLS handshake, ...).
  std::string_view method;
  std::string_view target;
  int status = 0;
  std::int64_t bytes = 0;     // 0 for "-"
  std::string_view referrer;  // combined formats only
  std::string_view agent;     // combined formats only
  bool has_request_shape() const { return !method.empty(); }
};

// Why a line could not be read.
enum class LineProblem {
  None,
  TooLong,   // longer than MAX_LOG_LINE_BYTES
  Fields,    // address or user fields missing
  Host,      // no "host:port" where the format has the virtual host
  Time,      // no valid time stamp in brackets
  Request,   // no quoted request
  Status,    // no three-digit status
  Size,      // size neither digits nor "-"
  Quoted,    // referrer or user agent not quoted
  Trailing,  // more after the size in a common format
  NoFormat,  // the file's format was not recognised
};

// German reason for the run log, the summary and the page ("Zeitstempel fehlt
// oder ist ungueltig"); never contains any part of the line.
std::string_view line_problem_text(LineProblem problem);

// Takes one line (without its line end; a CR at the end is ignored) apart
// as `format`. LineProblem::None on success.
LineProblem parse_access_log_line(std::string_view line, AccessLogFormat format,
                                  AccessLogLine& out);

// The format that reads most of `lines` (blank ones left out); on a tie the
// richer format (virtual host, then combined) wins, and a virtual-host format
// also wins over its plain twin when it reads more than half of the lines the
// twin reads (the twin reads lines with a virtual host too, the wrong way).
// Unknown when none reads a single line.
AccessLogFormat detect_access_log_format(const std::vector<std::string_view>& lines);

// A quoted field with its escapes resolved: \" -> ", \\ -> \, \xhh -> the byte.
//   R"(a\"b\x5Cc)" -> "a\"b\\c"
std::string unescape_log_field(std::string_view raw);

// How reading a log file ended.
struct LogReadOutcome {
  bool gzip = false;        // the file is gzip (else it was read as plain text)
  bool incomplete = false;  // the gzip data ended early or is damaged from some point on
  std::string damage;       // German reason when incomplete
  std::int64_t lines = 0;   // lines handed over, blank lines included
};

// Hands over every line of the file with its number (from 1), without its
// line end (LF or CR LF), in order; a last line without a line end too. A
// line longer than MAX_LOG_LINE_BYTES comes as an empty text with
// `too_long` set. A gzip file (also one of several members) is
// decompressed as it is read; reading stops where its data is cut off or
// damaged (the outcome says so). Memory stays small whatever the file's
// size. Fails with OsError when the file cannot be opened or read.
using LogLineSink = std::function<void(std::int64_t number, std::string_view line, bool too_long)>;
LogReadOutcome read_log_lines(const std::filesystem::path& path, const LogLineSink& sink);

// The same over bytes in memory (tests, fuzzing).
LogReadOutcome read_log_lines_from_bytes(std::string_view bytes, const LogLineSink& sink);

}  // namespace olvara::core
