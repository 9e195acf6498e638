#include "core/access_log.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/error.hpp"
#include "platform/file_write.hpp"

namespace olvara::core {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int two_digits(std::string_view s, std::size_t at) {
  if (!digit(s[at]) || !digit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// The same characters as `text` (compared in place: string_view's
// comparison calls memcmp, which a profile of every line showed).
template <std::size_t N>
bool is(std::string_view field, const char (&text)[N]) {
  if (field.size() != N - 1) return false;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (field[i] != text[i]) return false;
  }
  return true;
}

int month_number(std::string_view name) {
  static constexpr std::array<const char[4], 12> months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (name.size() != 3) return 0;
  for (std::size_t i = 0; i < months.size(); ++i) {
    if (is(name, months[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// "10/Oct/2024:13:55:36 +0200" (exactly 26 characters).
bool parse_time(std::string_view s, LogTime& t) {
  if (s.size() != 26 || s[2] != '/' || s[6] != '/' || s[11] != ':' || s[14] != ':' ||
      s[17] != ':' || s[20] != ' ' || (s[21] != '+' && s[21] != '-')) {
    return false;
  }
  t.day = two_digits(s, 0);
  t.month = month_number(s.substr(3, 3));
  const int century = two_digits(s, 7), year = two_digits(s, 9);
  t.hour = two_digits(s, 12);
  t.minute = two_digits(s, 15);
  t.second = two_digits(s, 18);
  const int zone_hours = two_digits(s, 22), zone_minutes = two_digits(s, 24);
  if (t.day < 1 || t.month == 0 || century < 0 || year < 0 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60 || zone_hours < 0 ||
      zone_hours > 23 || zone_minutes < 0 || zone_minutes > 59) {
    return false;
  }
  t.year = century * 100 + year;
  if (t.year < 1970 || t.day > days_in_month(t.year, t.month)) return false;
  t.offset_minutes = (s[21] == '-' ? -1 : 1) * (zone_hours * 60 + zone_minutes);
  return true;
}

// The index of the quote that ends the quoted field opened at `open`, or npos.
// A backslash takes the next character with it.
std::size_t closing_quote(std::string_view line, std::size_t open) {
  std::size_t from = open + 1;
  while (from < line.size()) {
    const void* found = std::memchr(line.data() + from, '"', line.size() - from);
    if (!found) return npos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
    // Escaped when an odd number of backslashes stands right before it.
    std::size_t slashes = 0;
    while (at - slashes > open + 1 && line[at - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return at;
    from = at + 1;
  }
  return npos;
}

// The end of the request's quoted field: the first quote (unescaped) followed
// by a blank and a three-digit status. Older servers left quotes inside the
// request unescaped; those do not end it.
std::size_t request_end(std::string_view line, std::size_t open) {
  std::size_t at = open;
  while ((at = closing_quote(line, at)) != npos) {
    if (at + 4 < line.size() && line[at + 1] == ' ' && digit(line[at + 2]) && digit(line[at + 3]) &&
        digit(line[at + 4]) && (at + 5 == line.size() || line[at + 5] == ' ')) {
      return at;
    }
  }
  return npos;
}

// Takes the virtual host field "host:port" apart: true when it has that
// shape, with `host` set to its host part. The host may be empty (nginx
// logs a request without a Host header to a default server as ":443") or an
// IPv6 address in brackets; an IPv6 address without brackets is a client,
// not a virtual host.
//   "www.example.de:443" -> "www.example.de"   "[::1]:80" -> "[::1]"
//   ":443" -> ""   "2001:db8::1", "example.de", "example.de:" -> false
bool vhost_field(std::string_view field, std::string_view& host) {
  const std::size_t colon = field.rfind(':');
  if (colon == npos || colon + 1 == field.size() || field.size() - colon > 6) return false;
  for (std::size_t i = colon + 1; i < field.size(); ++i) {
    if (!digit(field[i])) return false;
  }
  host = field.substr(0, colon);
  if (!host.empty() && host.front() == '[') return host.size() > 2 && host.back() == ']';
  return host.find(':') == npos;
}

bool method_char(char c) { return (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; }

// Splits a request "METHOD target [HTTP/x]" into method and target.
void split_request(AccessLogLine& out) {
  const std::string_view r = out.request;
  const std::size_t space = r.find(' ');
  if (space == npos || space == 0 || space > 24) return;
  for (std::size_t i = 0; i < space; ++i) {
    if (!method_char(r[i])) return;
  }
  std::string_view rest = r.substr(space + 1);
  // The last " HTTP/" ends the target.
  for (std::size_t at = rest.size(); at-- > 0;) {
    if (rest[at] == ' ' && is(rest.substr(at + 1, 5), "HTTP/")) {
      rest = rest.substr(0, at);
      break;
    }
  }
  if (rest.empty() || rest.front() == ' ') return;
  out.method = r.substr(0, space);
  out.target = rest;
}

std::string_view dash_empty(std::string_view field) {
  return is(field, "-") ? std::string_view() : field;
}

bool has_vhost(AccessLogFormat f) {
  return f == AccessLogFormat::VhostCommon || f == AccessLogFormat::VhostCombined;
}
bool has_agent(AccessLogFormat f) {
  return f == AccessLogFormat::Combined || f == AccessLogFormat::VhostCombined;
}

}  // namespace

std::string_view access_log_format_name(AccessLogFormat format) {
  switch (format) {
    case AccessLogFormat::Common:
      return "common";
    case AccessLogFormat::Combined:
      return "combined";
    case AccessLogFormat::VhostCommon:
      return "vhost_common";
    case AccessLogFormat::VhostCombined:
      return "vhost_combined";
    case AccessLogFormat::Unknown:
      break;
  }
  return "unknown";
}

std::string_view line_problem_text(LineProblem problem) {
  switch (problem) {
    case LineProblem::None:
      return "";
    case LineProblem::TooLong:
      return "Zeile laenger als 64 KiB";
    case LineProblem::Fields:
      return "Adress- oder Benutzerfelder fehlen";
    case LineProblem::Host:
      return "virtueller Host (host:port) fehlt";
    case LineProblem::Time:
      return "Zeitstempel fehlt oder ist ungueltig";
    case LineProblem::Request:
      return "Anfrage in Anfuehrungszeichen fehlt";
    case LineProblem::Status:
      return "Statuscode fehlt";
    case LineProblem::Size:
      return "Groesse ist keine Zahl";
    case LineProblem::Quoted:
      return "Referrer oder User-Agent fehlt";
    case LineProblem::Trailing:
      return "unerwartete Felder nach der Groesse";
    case LineProblem::NoFormat:
      return "Format der Datei nicht erkannt";
  }
  return "";
}

LineProblem parse_access_log_line(std::string_view line, AccessLogFormat format,
                                  AccessLogLine& out) {
  out = AccessLogLine{};
  if (format == AccessLogFormat::Unknown) return LineProblem::NoFormat;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > MAX_LOG_LINE_BYTES) return LineProblem::TooLong;
  std::size_t pos = 0;
  // A field up to the next blank, not empty.
  auto token = [&](std::string_view& field) {
    const std::size_t space = line.find(' ', pos);
    if (space == npos || space == pos) return false;
    field = line.substr(pos, space - pos);
    pos = space + 1;
    return true;
  };
  if (has_vhost(format)) {
    std::string_view field;
    if (!token(field) || !vhost_field(field, out.vhost)) return LineProblem::Host;
  }
  std::string_view ident;
  if (!token(out.client) || !token(ident)) return LineProblem::Fields;
  // The user name runs up to the time stamp (it may hold blanks).
  const std::size_t bracket = line.find(" [", pos > 0 ? pos - 1 : 0);
  if (bracket == npos) return LineProblem::Time;
  if (bracket <= pos) return LineProblem::Fields;
  out.user = dash_empty(line.substr(pos, bracket - pos));
  if (bracket + 29 > line.size() || line[bracket + 28] != ']' ||
      !parse_time(line.substr(bracket + 2, 26), out.time)) {
    return LineProblem::Time;
  }
  pos = bracket + 29;
  if (pos + 1 >= line.size() || line[pos] != ' ' || line[pos + 1] != '"') {
    return LineProblem::Request;
  }
  const std::size_t open = pos + 1;
  const std::size_t close = request_end(line, open);
  if (close == npos) {
    // A quote closes the request, but no status follows it.
    return closing_quote(line, open) == npos ? LineProblem::Request : LineProblem::Status;
  }
  out.request = line.substr(open + 1, close - open - 1);
  out.status =
      (line[close + 2] - '0') * 100 + (line[close + 3] - '0') * 10 + (line[close + 4] - '0');
  pos = close + 5;
  if (pos >= line.size()) return LineProblem::Size;
  ++pos;  // the blank before the size
  std::size_t size_end = line.find(' ', pos);
  if (size_end == npos) size_end = line.size();
  const std::string_view size = line.substr(pos, size_end - pos);
  if (is(size, "-")) {
    out.bytes = 0;
  } else {
    if (size.empty() || size.size() > 18) return LineProblem::Size;
    std::int64_t value = 0;
    for (char c : size) {
      if (!digit(c)) return LineProblem::Size;
      value = value * 10 + (c - '0');
    }
    out.bytes = value;
  }
  pos = size_end;
  if (!has_agent(format)) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos != line.size()) return LineProblem::Trailing;
  } else {
    if (pos + 1 >= line.size() || line[pos] != ' ' || line[pos + 1] != '"') {
      return LineProblem::Quoted;
    }
    const std::size_t referrer_close = closing_quote(line, pos + 1);
    if (referrer_close == npos || referrer_close + 2 >= line.size() ||
        line[referrer_close + 1] != ' ' || line[referrer_close + 2] != '"') {
      return LineProblem::Quoted;
    }
    const std::size_t agent_close = closing_quote(line, referrer_close + 2);
    if (agent_close == npos) return LineProblem::Quoted;
    out.referrer = dash_empty(line.substr(pos + 2, referrer_close - pos - 2));
    out.agent = dash_empty(line.substr(referrer_close + 3, agent_close - referrer_close - 3));
    // Fields after the user agent (times, forwarded addresses) are left alone.
  }
  split_request(out);
  return LineProblem::None;
}

AccessLogFormat detect_access_log_format(const std::vector<std::string_view>& lines) {
  // The richer formats first: on a tie they win.
  static constexpr std::array<AccessLogFormat, 4> candidates = {
      AccessLogFormat::VhostCombined, AccessLogFormat::Combined, AccessLogFormat::VhostCommon,
      AccessLogFormat::Common};
  std::array<std::size_t, 4> counts{};
  AccessLogLine scratch;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    for (std::string_view line : lines) {
      if (parse_access_log_line(line, candidates[i], scratch) == LineProblem::None) ++counts[i];
    }
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (counts[i] > counts[best]) best = i;
  }
  if (counts[best] == 0) return AccessLogFormat::Unknown;
  // A line with a virtual host reads without it too: its "host:port" taken
  // for the client, the client for the ident and "- -" for the user. So the
  // plain format reads every line its virtual-host twin reads, and a few
  // lines whose first field is odd would tip the vote to it. The twin wins
  // when it reads most of what the plain format reads.
  if (best == 1 && counts[0] * 2 > counts[1]) best = 0;
  if (best == 3 && counts[2] * 2 > counts[3]) best = 2;
  return candidates[best];
}

std::string unescape_log_field(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '\\' || i + 1 == raw.size()) {
      out += c;
      continue;
    }
    const char next = raw[i + 1];
    if ((next == 'x' || next == 'X') && i + 3 < raw.size() && hex_value(raw[i + 2]) >= 0 &&
        hex_value(raw[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(raw[i + 2]) * 16 + hex_value(raw[i + 3]));
      i += 3;
    } else if (next == '"' || next == '\\') {
      out += next;
      ++i;
    } else if (next == 'n' || next == 'r' || next == 't' || next == 'b' || next == 'v') {
      static constexpr std::string_view from = "nrtbv", to = "\n\r\t\b\v";
      out += to[from.find(next)];
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Cuts a stream of bytes into lines for the sink.
class LineSplitter {
 public:
  explicit LineSplitter(const LogLineSink& sink) : sink_(sink) {}

  void feed(const char* data, std::size_t size) {
    std::size_t pos = 0;
    while (pos < size) {
      const void* found = std::memchr(data + pos, '\n', size - pos);
      if (!found) {
        take_partial(data + pos, size - pos);
        return;
      }
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      if (skipping_) {
        skipping_ = false;
        emit({}, true);
      } else if (!carry_.empty()) {
        if (carry_.size() + (end - pos) > MAX_LOG_LINE_BYTES + 1) {
          emit({}, true);
        } else {
          carry_.append(data + pos, end - pos);
          emit(carry_, false);
        }
        carry_.clear();
      } else {
        emit(std::string_view(data + pos, end - pos), false);
      }
      pos = end + 1;
    }
  }

  void finish() {
    if (skipping_) {
      skipping_ = false;
      emit({}, true);
    } else if (!carry_.empty()) {
      emit(carry_, false);
      carry_.clear();
    }
  }

  std::int64_t lines() const { return number_; }

 private:
  void take_partial(const char* data, std::size_t size) {
    if (skipping_) return;
    // One byte more than the limit for a CR before the LF.
    if (carry_.size() + size > MAX_LOG_LINE_BYTES + 1) {
      skipping_ = true;
      carry_.clear();
      carry_.shrink_to_fit();
      return;
    }
    carry_.append(data, size);
  }

  void emit(std::string_view line, bool too_long) {
    if (!too_long && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!too_long && line.size() > MAX_LOG_LINE_BYTES) {
      too_long = true;
      line = {};
    }
    sink_(++number_, line, too_long);
  }

  const LogLineSink& sink_;
  std::string carry_;
  bool skipping_ = false;
  std::int64_t number_ = 0;
};

constexpr std::size_t INPUT_BLOCK = 128 * 1024;
constexpr std::size_t OUTPUT_BLOCK = 256 * 1024;

// Reads through `read(buffer, size)` (0 at the end).
template <typename Read>
LogReadOutcome read_lines(Read&& read, const LogLineSink& sink) {
  LogReadOutcome outcome;
  LineSplitter splitter(sink);
  std::unique_ptr<char[]> input(new char[INPUT_BLOCK]);
  std::size_t got = read(input.get(), INPUT_BLOCK);
  // Fill the first block far enough to see the gzip magic.
  while (got > 0 && got < 2) {
    const std::size_t more = read(input.get() + got, INPUT_BLOCK - got);
    if (more == 0) break;
    got += more;
  }
  outcome.gzip = got >= 2 && static_cast<unsigned char>(input[0]) == 0x1f &&
                 static_cast<unsigned char>(input[1]) == 0x8b;
  if (!outcome.gzip) {
    while (got > 0) {
      splitter.feed(input.get(), got);
      got = read(input.get(), INPUT_BLOCK);
    }
    splitter.finish();
    outcome.lines = splitter.lines();
    return outcome;
  }

  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {  // 16: gzip wrapper only
    throw RuntimeError("zlib kann nicht gestartet werden");
  }
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, &inflateEnd);
  std::unique_ptr<char[]> output(new char[OUTPUT_BLOCK]);
  zs.next_in = reinterpret_cast<Bytef*>(input.get());
  zs.avail_in = static_cast<uInt>(got);
  bool in_member = false;
  for (;;) {
    if (zs.avail_in == 0) {
      got = read(input.get(), INPUT_BLOCK);
      if (got == 0) break;
      zs.next_in = reinterpret_cast<Bytef*>(input.get());
      zs.avail_in = static_cast<uInt>(got);
    }
    if (!in_member) {
      while (zs.avail_in > 0 && *zs.next_in == 0) {  // padding between or after members
        ++zs.next_in;
        --zs.avail_in;
      }
      if (zs.avail_in == 0) continue;
      in_member = true;
    }
    zs.next_out = reinterpret_cast<Bytef*>(output.get());
    zs.avail_out = static_cast<uInt>(OUTPUT_BLOCK);
    const int r = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = OUTPUT_BLOCK - zs.avail_out;
    if (produced > 0) splitter.feed(output.get(), produced);
    if (r == Z_STREAM_END) {
      inflateReset(&zs);
      in_member = false;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      outcome.incomplete = true;
      outcome.damage =
          std::string("GZIP-Daten beschaedigt: ") + (zs.msg ? zs.msg : "ungueltige Daten");
      break;
    }
  }
  if (in_member && !outcome.incomplete) {
    outcome.incomplete = true;
    outcome.damage = "GZIP-Daten enden vorzeitig";
  }
  splitter.finish();
  outcome.lines = splitter.lines();
  return outcome;
}

}  // namespace

LogReadOutcome read_log_lines(const std::filesystem::path& path, const LogLineSink& sink) {
  platform::SharedInputFile file(path);
  return read_lines(
      [&file](char* buffer, std::size_t size) { return file.read_some(buffer, size); }, sink);
}

LogReadOutcome read_log_lines_from_bytes(std::string_view bytes, const LogLineSink& sink) {
  std::size_t offset = 0;
  return read_lines(
      [&](char* buffer, std::size_t size) {
        const std::size_t n = std::min(size, bytes.size() - offset);
        if (n > 0) std::memcpy(buffer, bytes.data() + offset, n);
        offset += n;
        return n;
      },
      sink);
}

}  // namespace olvara::core
