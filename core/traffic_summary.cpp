#include "core/traffic_summary.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/compact_json.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace olvara::core {

namespace chr = std::chrono;

namespace {

constexpr std::size_t npos = std::string_view::npos;
// Paths are counted by their first bytes only; a path of several thousand
// characters counts as its beginning.
constexpr std::size_t MAX_KEY_BYTES = 300;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A fast 64-bit hash of bytes (multiply-xorshift over 8-byte words), for
// counting in memory only.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  return x;
}

std::uint64_t hash_bytes(std::string_view s) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (s.size() * 0xff51afd7ed558ccdULL);
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    h = (h ^ mix(word)) * 0x9e3779b97f4a7c15ULL;
  }
  std::uint64_t tail = 0;
  if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
  return mix(h ^ tail ^ (s.size() - i));
}

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return hash_bytes(s); }
};

// Counts per text key, exact up to DISTINCT_KEYS_LIMIT different keys and
// DISTINCT_KEY_BYTES_LIMIT bytes of keys and entries; when more come, the
// keys with the lowest counts are dropped until at most half remain.
class KeyCounter {
 public:
  void add(std::string_view key, std::int64_t by = 1) {
    auto it = counts_.find(key);
    if (it != counts_.end()) {
      it->second += by;
      return;
    }
    if (counts_.size() >= DISTINCT_KEYS_LIMIT || bytes_ + cost(key) > DISTINCT_KEY_BYTES_LIMIT) {
      prune();
    }
    counts_.emplace(std::string(key), by);
    bytes_ += cost(key);
  }
  std::int64_t get(std::string_view key) const {
    auto it = counts_.find(key);
    return it == counts_.end() ? 0 : it->second;
  }
  const std::unordered_map<std::string, std::int64_t, KeyHash, std::equal_to<>>& all() const {
    return counts_;
  }

 private:
  // What an entry takes: its key's bytes and about as much again for the
  // node, the string and the allocator's own bookkeeping.
  static std::size_t cost(std::string_view key) { return key.size() + 96; }

  void prune() {
    std::vector<std::int64_t> values;
    values.reserve(counts_.size());
    for (const auto& [key, count] : counts_) values.push_back(count);
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    const std::int64_t threshold = *middle;
    std::erase_if(counts_, [this, threshold](const auto& entry) {
      if (entry.second > threshold) return false;
      bytes_ -= cost(entry.first);
      return true;
    });
  }
  std::unordered_map<std::string, std::int64_t, KeyHash, std::equal_to<>> counts_;
  std::size_t bytes_ = 0;
};

// The `limit` highest counts, ties by name; names made printable UTF-8.
std::vector<RankedCount> top(const KeyCounter& counter, std::size_t limit,
                             const std::unordered_set<std::string>& leave_out = {},
                             std::int64_t at_least = 1) {
  std::vector<RankedCount> all;
  for (const auto& [key, count] : counter.all()) {
    if (count >= at_least && !leave_out.count(key)) all.push_back({key, count});
  }
  auto order = [](const RankedCount& a, const RankedCount& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  };
  if (all.size() > limit) {
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(limit), all.end(),
                      order);
    all.resize(limit);
  } else {
    std::sort(all.begin(), all.end(), order);
  }
  for (auto& entry : all) {
    std::string text = text::decode_utf8_lossy(entry.name);
    std::string clean;
    clean.reserve(text.size());
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7f) {
        clean += "\xEF\xBF\xBD";  // U+FFFD for control characters
      } else {
        clean += static_cast<char>(c);
      }
    }
    entry.name = std::move(clean);
  }
  return all;
}

// A set of 64-bit values with open addressing (linear probing, kept at most
// half full): one probe into one array per look-up, which keeps counting the
// visitors of a busy day fast.
class ValueSet {
 public:
  void insert(std::uint64_t value) {
    if (value == 0) value = 1;  // 0 marks a free slot
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = static_cast<std::size_t>(value) & (slots_.size() - 1);
    while (slots_[i] != 0) {
      if (slots_[i] == value) return;
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = value;
    ++size_;
  }
  bool contains(std::uint64_t value) const {
    if (value == 0) value = 1;
    if (slots_.empty()) return false;
    std::size_t i = static_cast<std::size_t>(value) & (slots_.size() - 1);
    while (slots_[i] != 0) {
      if (slots_[i] == value) return true;
      i = (i + 1) & (slots_.size() - 1);
    }
    return false;
  }
  std::size_t size() const { return size_; }
  const std::vector<std::uint64_t>& slots() const { return slots_; }  // 0: free

 private:
  void grow() {
    // Small at first: a log may hold many days of few visitors each.
    std::vector<std::uint64_t> old(std::max<std::size_t>(slots_.size() * 2, 16), 0);
    old.swap(slots_);
    size_ = 0;
    for (std::uint64_t v : old) {
      if (v != 0) insert(v);
    }
  }
  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
};

// The distinct visitors of a day. Exact (a ValueSet) while the exact sets of
// all days of the log hold at most VISITORS_EXACT_LIMIT values together;
// a day whose new visitor would pass that limit is estimated from then on
// (HyperLogLog of 4,096 one-byte registers, about 1.6 % off), so a log of
// millions of different clients stays small.
class VisitorCount {
 public:
  // `exact_total`: the values the log's days hold exactly, kept up to date.
  void insert(std::uint64_t value, std::size_t& exact_total) {
    if (!registers_.empty()) {
      sketch(value);
      return;
    }
    if (exact_total >= VISITORS_EXACT_LIMIT && !exact_.contains(value)) {
      for (std::uint64_t held : exact_.slots()) {
        if (held != 0) sketch(held);
      }
      exact_total -= exact_.size();
      exact_ = ValueSet();
      sketch(value);
      return;
    }
    const std::size_t before = exact_.size();
    exact_.insert(value);
    exact_total += exact_.size() - before;
  }

  // The values held exactly (none once estimated).
  std::size_t exact_size() const { return exact_.size(); }

  std::int64_t count() const {
    if (registers_.empty()) return static_cast<std::int64_t>(exact_.size());
    const double m = static_cast<double>(registers_.size());
    double sum = 0;
    std::size_t zeros = 0;
    for (std::uint8_t r : registers_) {
      sum += std::ldexp(1.0, -r);
      if (r == 0) ++zeros;
    }
    double estimate = 0.7213 / (1 + 1.079 / m) * m * m / sum;
    // Few values for the registers: linear counting is closer.
    if (estimate <= 2.5 * m && zeros > 0) estimate = m * std::log(m / static_cast<double>(zeros));
    return std::llround(estimate);
  }

 private:
  static constexpr int BITS = 12;

  void sketch(std::uint64_t value) {
    if (registers_.empty()) registers_.assign(std::size_t{1} << BITS, 0);
    const std::size_t index = static_cast<std::size_t>(value >> (64 - BITS));
    // The rank of the first 1 bit after the index bits; a guard bit keeps
    // it at most 64 - BITS + 1.
    const std::uint64_t rest = (value << BITS) | (std::uint64_t{1} << (BITS - 1));
    const auto rank = static_cast<std::uint8_t>(std::countl_zero(rest) + 1);
    if (rank > registers_[index]) registers_[index] = rank;
  }

  ValueSet exact_;
  std::vector<std::uint8_t> registers_;  // empty while exact
};

// The first of `stops` in `text`, or npos. A plain loop: find_first_of
// looks each character of `text` up in `stops` with a call of its own,
// which showed in the profile of a busy log.
template <std::size_t N>
std::size_t first_of(std::string_view text, const char (&stops)[N]) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (std::size_t k = 0; k + 1 < N; ++k) {
      if (text[i] == stops[k]) return i;
    }
  }
  return npos;
}

bool blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

bool contains_lower(std::string_view haystack_lower, std::string_view needle) {
  return haystack_lower.find(needle) != npos;
}

// A letter of a lower-cased user agent; bytes of UTF-8 sequences count as
// letters.
bool agent_letter(char c) {
  return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
}

// True when `word` ends a word of `agent_lower` (no letter follows it):
// "bot" in "Googlebot/2.1", "Slackbot 1.0", "coccocbot-web", "msnbot-media",
// "ImagesiftBot;" and as a word of its own. Inside a word it does not count
// ("robots", "HOTSPIDERMAN"), nor in the phone maker's name "CUBOT" standing
// as a word ("CUBOT_X30", "Cubot Note").
bool contains_word(std::string_view agent_lower, std::string_view word) {
  for (std::size_t at = agent_lower.find(word); at != npos; at = agent_lower.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if (end < agent_lower.size() && agent_letter(agent_lower[end])) continue;
    if (word == "bot" && at >= 2 && agent_lower.substr(at - 2, 2) == "cu" &&
        (at == 2 || !agent_letter(agent_lower[at - 3]))) {
      continue;
    }
    return true;
  }
  return false;
}

bool alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool decimal(char c) { return c >= '0' && c <= '9'; }

bool upper(char c) { return c >= 'A' && c <= 'Z'; }

// True when `text` starts with the escape `escape` ("%7B"), in any case.
bool starts_with_escape(std::string_view text, std::string_view escape) {
  if (text.size() < escape.size()) return false;
  for (std::size_t i = 0; i < escape.size(); ++i) {
    if (lower(text[i]) != lower(escape[i])) return false;
  }
  return true;
}

// True when `digits` (eight decimal digits) is a date YYYYMMDD.
bool date_digits(std::string_view digits) {
  auto number = [digits](std::size_t from, std::size_t count) {
    int n = 0;
    for (std::size_t i = from; i < from + count; ++i) n = n * 10 + (digits[i] - '0');
    return n;
  };
  const chr::year_month_day d{chr::year{number(0, 4)},
                              chr::month{static_cast<unsigned>(number(4, 2))},
                              chr::day{static_cast<unsigned>(number(6, 2))}};
  return d.ok() && d.year() >= chr::year{1900} && d.year() <= chr::year{2199};
}

// True when a path segment (as logged, escapes kept) is replaced by
// PATH_ID_PLACEHOLDER: it holds an "@" (also written "%40", or "%2540" when
// escaped twice), or is a long token (TOKEN_MIN_LENGTH characters or more,
// braces "%7B" "%7D" around it left aside):
// - hexadecimal digits with at least one decimal digit, also in groups
//   joined by "-", "_" or "." with one group of eight or more (hashes,
//   UUIDs, long numbers); dates ("2026-12-07_2026-12-13", "20261207-20261213")
//   are not;
// - letters, digits, "-" and "_" with upper case and decimal digits that
//   switch between letters and digits or from lower to upper case three
//   times or more ("Xk3_9fQz-Lm2pR7tYw8vB4nC", "ABCD1234EFGH5678"). Lower-case
//   slugs with numbers ("iphone15pro256gb"), names with a year
//   ("Sommerschlussverkauf2026") and CamelCase words without digits
//   ("UeberUnsUndUnsereGeschichte") are not.
bool personal_segment(std::string_view segment) {
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '@') return true;
    if (segment[i] != '%') continue;
    const std::string_view rest = segment.substr(i + 1);
    if (rest.starts_with("40") || rest.starts_with("2540")) return true;
  }
  if (starts_with_escape(segment, "%7B") && segment.size() >= 6 &&
      starts_with_escape(segment.substr(segment.size() - 3), "%7D")) {
    segment = segment.substr(3, segment.size() - 6);
  } else if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
    segment = segment.substr(1, segment.size() - 2);
  }
  if (segment.size() < TOKEN_MIN_LENGTH) return false;
  std::size_t hex = 0, group = 0, longest_group = 0;
  bool has_decimal = false, hex_only = true, dates_only = true;
  for (std::size_t i = 0; i <= segment.size(); ++i) {
    const char c = i < segment.size() ? segment[i] : '-';
    if (hex_digit(c)) {
      ++hex;
      longest_group = std::max(longest_group, ++group);
      has_decimal = has_decimal || decimal(c);
    } else if (c == '-' || c == '_' || c == '.') {
      const std::string_view digits = segment.substr(i - group, group);
      dates_only = dates_only && group == 8 && std::all_of(digits.begin(), digits.end(), decimal) &&
                   date_digits(digits);
      group = 0;
    } else {
      hex_only = false;
      break;
    }
  }
  if (hex_only && has_decimal && hex >= TOKEN_MIN_LENGTH && longest_group >= 8 && !dates_only) {
    return true;
  }
  // Pieces of letters, digits, "-" and "_" between other characters ("."
  // of a file name, escapes): the unbroken runs of letters and digits for
  // hexadecimal tokens, the whole piece for mixed ones.
  std::size_t start = 0;
  while (start < segment.size()) {
    const auto in_piece = [](char c) { return alnum(c) || c == '-' || c == '_'; };
    if (!in_piece(segment[start])) {
      ++start;
      continue;
    }
    std::size_t end = start, run = 0;
    int changes = 0;
    bool has_upper = false, piece_decimal = false, run_hex = true, run_decimal = false;
    for (; end < segment.size() && in_piece(segment[end]); ++end) {
      const char c = segment[end];
      if (!alnum(c)) {
        run = 0;
        continue;
      }
      if (run == 0) {
        run_hex = true;
        run_decimal = false;
      } else {
        const char before = segment[end - 1];
        if (decimal(c) != decimal(before) || (upper(c) && before >= 'a' && before <= 'z')) {
          ++changes;
        }
      }
      ++run;
      run_hex = run_hex && hex_digit(c);
      run_decimal = run_decimal || decimal(c);
      const bool run_ends = end + 1 == segment.size() || !alnum(segment[end + 1]);
      if (run_ends && run >= TOKEN_MIN_LENGTH && run_hex && run_decimal) return true;
      has_upper = has_upper || upper(c);
      piece_decimal = piece_decimal || decimal(c);
    }
    if (end - start >= TOKEN_MIN_LENGTH && has_upper && piece_decimal && changes >= 3) {
      return true;
    }
    start = end;
  }
  return false;
}

// `path` with each personal segment replaced by PATH_ID_PLACEHOLDER, in
// `out` when one is; else `path` itself.
std::string_view without_personal_segments(std::string_view path, std::string& out) {
  bool replaced = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    const bool personal = personal_segment(segment);
    if (personal && !replaced) {
      out.assign(path.substr(0, start));
      replaced = true;
    }
    if (replaced) {
      out += personal ? PATH_ID_PLACEHOLDER : segment;
      if (end < path.size()) out += '/';
    }
    start = end + 1;
  }
  return replaced ? std::string_view(out) : path;
}

// The path of a raw request target: escapes resolved, query, fragment and
// parameters after ";" cut off, an absolute address reduced to its path. In
// `scratch` or `target`; empty when there is none.
std::string_view target_path(std::string_view target, std::string& scratch) {
  std::size_t cut = first_of(target, "?#;");
  if (cut != npos) target = target.substr(0, cut);
  if (target.empty()) return {};
  if (target.front() != '/') {
    const std::size_t scheme = target.find("://");
    if (scheme == npos) return {};
    const std::size_t slash = target.find('/', scheme + 3);
    if (slash == npos) return "/";
    target = target.substr(slash);
  }
  if (target.find('\\') != npos) {
    scratch = unescape_log_field(target);
    cut = first_of(scratch, "?#;");
    if (cut != npos) scratch.resize(cut);
    target = scratch;
  }
  return target;
}

// What a path is counted under (see counted_path): personal segments
// replaced, then cut to MAX_KEY_BYTES (after: the cut could leave a token's
// beginning). In `redacted` or `path`.
std::string_view path_key(std::string_view path, std::string& redacted) {
  path = without_personal_segments(path, redacted);
  if (path.size() > MAX_KEY_BYTES) path = path.substr(0, MAX_KEY_BYTES);
  return path;
}

bool people(AgentKind kind) { return kind == AgentKind::Person; }

}  // namespace

AgentFamily classify_user_agent(std::string_view agent) {
  if (agent.empty()) return {"Unbekannt", AgentKind::Person};
  char buffer[512];
  const std::size_t n = std::min(agent.size(), sizeof buffer);
  for (std::size_t i = 0; i < n; ++i) buffer[i] = lower(agent[i]);
  const std::string_view a(buffer, n);
  for (const auto& bot : BOT_NAMES) {
    if (contains_lower(a, bot.needle)) return {bot.family, AgentKind::Bot};
  }
  for (std::string_view word : BOT_WORDS) {
    if (contains_word(a, word)) return {"Andere Bots", AgentKind::Bot};
  }
  for (std::string_view program : PROGRAM_NAMES) {
    if (contains_lower(a, program)) return {"Programme", AgentKind::Program};
  }
  if (contains_lower(a, "edg/") || contains_lower(a, "edge/") || contains_lower(a, "edga/") ||
      contains_lower(a, "edgios/")) {
    return {"Edge", AgentKind::Person};
  }
  if (contains_lower(a, "opr/") || contains_lower(a, "opera")) return {"Opera", AgentKind::Person};
  if (contains_lower(a, "samsungbrowser")) return {"Samsung Internet", AgentKind::Person};
  if (contains_lower(a, "vivaldi")) return {"Vivaldi", AgentKind::Person};
  if (contains_lower(a, "firefox/") || contains_lower(a, "fxios/")) {
    return {"Firefox", AgentKind::Person};
  }
  if (contains_lower(a, "chrome/") || contains_lower(a, "crios/") ||
      contains_lower(a, "chromium/")) {
    return {"Chrome", AgentKind::Person};
  }
  if (contains_lower(a, "safari/") || contains_lower(a, "applewebkit/")) {
    return {"Safari", AgentKind::Person};
  }
  if (contains_lower(a, "msie ") || contains_lower(a, "trident/")) {
    return {"Internet Explorer", AgentKind::Person};
  }
  if (a.starts_with("mozilla/")) return {"Andere Browser", AgentKind::Person};
  return {"Andere", AgentKind::Person};
}

bool is_static_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == npos || dot + 1 == last.size() || last.size() - dot > 13) return false;
  char buffer[16];
  const std::string_view ending = last.substr(dot + 1);
  for (std::size_t i = 0; i < ending.size(); ++i) buffer[i] = lower(ending[i]);
  const std::string_view lowered(buffer, ending.size());
  // The first character before the whole: a call of memcmp for each ending
  // showed in the profile of a busy log.
  return std::any_of(STATIC_FILE_EXTENSIONS.begin(), STATIC_FILE_EXTENSIONS.end(),
                     [lowered](std::string_view e) {
                       return e.size() == lowered.size() && e[0] == lowered[0] && e == lowered;
                     });
}

std::string counted_path(std::string_view target) {
  std::string scratch, redacted;
  return std::string(path_key(target_path(target, scratch), redacted));
}

namespace {

// referrer_host into `buffer` (at least 253 bytes); empty when there is none.
std::string_view referrer_host_into(std::string_view referrer, char* buffer) {
  const std::size_t scheme = referrer.find("://");
  if (scheme == npos) return {};
  std::string_view rest = referrer.substr(scheme + 3);
  rest = rest.substr(0, std::min(first_of(rest, "/?#\\"), rest.size()));
  const std::size_t at = rest.rfind('@');
  if (at != npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == npos) return {};
    rest = rest.substr(0, close + 1);
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != npos) rest = rest.substr(0, colon);
  }
  if (rest.empty() || rest.size() > 253) return {};
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char l = lower(rest[i]);
    if (!((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.' || l == '-' || l == '_' ||
          l == '[' || l == ']' || l == ':')) {
      return {};
    }
    buffer[i] = l;
  }
  return {buffer, rest.size()};
}

}  // namespace

std::string referrer_host(std::string_view referrer) {
  char buffer[256];
  return std::string(referrer_host_into(referrer, buffer));
}

std::string summary_day_text(SummaryDay day) {
  const chr::year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", year,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
  }
  // By hand: written for every day of every page and CSV.
  const auto month = static_cast<unsigned>(date.month());
  const auto d = static_cast<unsigned>(date.day());
  std::string text = "0000-00-00";
  text[0] = static_cast<char>('0' + year / 1000);
  text[1] = static_cast<char>('0' + year / 100 % 10);
  text[2] = static_cast<char>('0' + year / 10 % 10);
  text[3] = static_cast<char>('0' + year % 10);
  text[5] = static_cast<char>('0' + month / 10);
  text[6] = static_cast<char>('0' + month % 10);
  text[8] = static_cast<char>('0' + d / 10);
  text[9] = static_cast<char>('0' + d % 10);
  return text;
}

std::optional<SummaryDay> parse_summary_day(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int values[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < lengths[i]; ++k) {
      const char c = t[starts[i] + k];
      if (c < '0' || c > '9') return std::nullopt;
      values[i] = values[i] * 10 + (c - '0');
    }
  }
  const chr::year_month_day date{chr::year{values[0]}, chr::month{static_cast<unsigned>(values[1])},
                                 chr::day{static_cast<unsigned>(values[2])}};
  if (!date.ok()) return std::nullopt;
  return SummaryDay{date};
}

// ---------------------------------------------------------------------------

struct TrafficSummariser::State {
  struct Day {
    DayFigures figures;
    VisitorCount visitors;
  };
  struct Family {
    std::string_view name;
    AgentKind kind;
  };

  std::optional<SummaryPeriod> period;
  AccessLogFormat format = AccessLogFormat::Unknown;
  bool probing = true;
  std::size_t probe_non_blank = 0;
  struct Held {
    std::int64_t number;
    std::string text;
    bool too_long;
  };
  std::vector<Held> held;

  LogSummary summary;
  std::vector<Day> days;  // at most MAX_DAYS_PER_LOG (besides the period's), in no order
  std::map<std::int32_t, std::uint32_t> day_index;  // day number -> index in `days`
  std::size_t exact_visitors = 0;                   // held by the days' exact visitor sets
  std::size_t last_day = 0;
  KeyCounter pages, not_found, referrers, static_referrers;
  // Requests per family; the names are the classifier's constants.
  std::vector<std::pair<std::string_view, std::int64_t>> family_counts;
  std::unordered_set<std::string> vhosts;
  std::unordered_map<std::uint64_t, Family> agent_cache;
  std::string scratch, redacted;
  AccessLogLine line;

  void unreadable(std::int64_t number, LineProblem problem) {
    ++summary.unreadable;
    if (summary.unreadable_lines.size() < UNREADABLE_LISTED) {
      summary.unreadable_lines.push_back({number, std::string(line_problem_text(problem))});
    }
  }

  // The figures of the line's day; nullptr when the log already holds
  // MAX_DAYS_PER_LOG other days and this one is not kept: with a period, the
  // period's days (a day either side included) are always kept and the
  // first days found besides; without one, the newest days are kept (the
  // lines of the oldest day held are counted as outside when a newer day
  // takes its place), as a log without dates in its name is read for its
  // recent days.
  Day* day_of(const LogTime& t) {
    const SummaryDay d{chr::year{t.year} / chr::month{static_cast<unsigned>(t.month)} /
                       chr::day{static_cast<unsigned>(t.day)}};
    if (last_day < days.size() && days[last_day].figures.day == d) return &days[last_day];
    const auto number = static_cast<std::int32_t>(d.time_since_epoch().count());
    const auto found = day_index.find(number);
    if (found != day_index.end()) {
      last_day = found->second;
      return &days[last_day];
    }
    if (days.size() >= MAX_DAYS_PER_LOG && !period) {
      const auto oldest = day_index.begin();
      if (number < oldest->first) return nullptr;
      const std::uint32_t index = oldest->second;
      summary.outside_period += days[index].figures.requests;
      exact_visitors -= days[index].visitors.exact_size();
      day_index.erase(oldest);
      day_index.emplace(number, index);
      days[index] = Day{};
      days[index].figures.day = d;
      last_day = index;
      return &days[index];
    }
    if (days.size() >= MAX_DAYS_PER_LOG &&
        !(period && d >= period->from - chr::days{1} && d <= period->to + chr::days{1})) {
      return nullptr;
    }
    day_index.emplace(number, static_cast<std::uint32_t>(days.size()));
    days.push_back({});
    days.back().figures.day = d;
    last_day = days.size() - 1;
    return &days.back();
  }

  void count_family(std::string_view name) {
    for (auto& [known, count] : family_counts) {
      if (known.data() == name.data()) {
        ++count;
        return;
      }
    }
    family_counts.emplace_back(name, 1);
  }

  Family family_of(std::string_view agent, std::uint64_t agent_hash) {
    auto it = agent_cache.find(agent_hash);
    if (it != agent_cache.end()) return it->second;
    const AgentFamily f = classify_user_agent(agent);
    if (agent_cache.size() >= DISTINCT_KEYS_LIMIT) agent_cache.clear();
    agent_cache.emplace(agent_hash, Family{f.name, f.kind});
    return {f.name, f.kind};
  }

  void process(std::int64_t number, std::string_view text, bool too_long) {
    if (too_long) {
      ++summary.lines;
      unreadable(number, LineProblem::TooLong);
      return;
    }
    if (blank(text)) return;
    ++summary.lines;
    const LineProblem problem = parse_access_log_line(text, format, line);
    if (problem != LineProblem::None) {
      unreadable(number, problem);
      return;
    }
    const LogTime& t = line.time;
    Day* const day = day_of(t);
    if (!day) {
      // Dated on yet another day (see day_of): a log spans weeks, so such a
      // line is counted as outside the log's period and not further.
      ++summary.outside_period;
      return;
    }
    DayFigures& f = day->figures;
    if (period && (f.day < period->from || f.day > period->to)) ++summary.outside_period;
    ++f.requests;
    f.bytes += line.bytes;
    ++summary.hours[static_cast<std::size_t>(t.hour)];
    if (line.status >= 200 && line.status < 600) ++f.status[line.status / 100 - 2];
    const std::uint64_t agent_hash = hash_bytes(line.agent);
    const Family family = family_of(line.agent, agent_hash);
    count_family(family.name);
    if (family.kind == AgentKind::Bot) ++f.bots;
    if (!line.vhost.empty() && vhosts.size() < 64) {
      std::string host(line.vhost);
      for (char& c : host) c = lower(c);
      vhosts.insert(std::move(host));
    }
    const std::string_view path =
        line.has_request_shape() ? target_path(line.target, scratch) : std::string_view();
    // Static by the path as requested: a hashed file name such as
    // "app.3f9a8b7c6d5e4f3a2b1c.js" is counted as "{id}", without ending.
    const bool static_file = !path.empty() && is_static_path(path);
    if (!line.referrer.empty()) {
      char buffer[256];
      const std::string_view host = referrer_host_into(line.referrer, buffer);
      if (!host.empty()) {
        referrers.add(host);
        if (static_file) static_referrers.add(host);
      }
    }
    if (path.empty()) return;
    if (line.status == 404) {
      ++f.not_found;
      not_found.add(path_key(path, redacted));
    }
    const bool document_method =
        (line.method.size() == 3 && line.method[0] == 'G' && line.method[1] == 'E' &&
         line.method[2] == 'T') ||
        (line.method.size() == 4 && line.method[0] == 'P' && line.method[1] == 'O' &&
         line.method[2] == 'S' && line.method[3] == 'T');
    const bool answered = (line.status >= 200 && line.status < 300) || line.status == 304;
    if (!static_file && document_method && answered && people(family.kind)) {
      ++f.page_views;
      pages.add(path_key(path, redacted));
      // A visitor is a person who viewed a page: not one who only fetched
      // pictures or met a 404, so a day never has more visitors than page views.
      day->visitors.insert(mix(hash_bytes(line.client) + 0x632be59bd9b4e019ULL) ^ agent_hash,
                           exact_visitors);
    }
  }

  void add(std::int64_t number, std::string_view text, bool too_long) {
    if (!probing) {
      process(number, text, too_long);
      return;
    }
    // Blank lines count for nothing: they are not held (a file may start
    // with millions of them).
    if (!too_long && blank(text)) return;
    held.push_back({number, std::string(text), too_long});
    if (!too_long) ++probe_non_blank;
    if (probe_non_blank >= FORMAT_PROBE_LINES) end_probe();
  }

  void end_probe() {
    std::vector<std::string_view> texts;
    for (const auto& h : held) {
      if (!h.too_long) texts.push_back(h.text);
    }
    format = detect_access_log_format(texts);
    probing = false;
    for (const auto& h : held) process(h.number, h.text, h.too_long);
    held.clear();
    held.shrink_to_fit();
  }

  // The site's own hosts: its virtual hosts, and the host that refers the
  // most requests for static files (pages of the site load its images,
  // scripts and styles), each with and without "www.".
  std::unordered_set<std::string> own_hosts() const {
    std::unordered_set<std::string> own;
    auto add = [&own](const std::string& host) {
      own.insert(host);
      if (host.rfind("www.", 0) == 0) {
        own.insert(host.substr(4));
      } else {
        own.insert("www." + host);
      }
    };
    for (const auto& host : vhosts) add(host);
    const auto best = top(static_referrers, 1);
    if (!best.empty()) add(best.front().name);
    return own;
  }
};

TrafficSummariser::TrafficSummariser(std::optional<SummaryPeriod> period)
    : state_(std::make_unique<State>()) {
  state_->period = period;
  state_->summary.period = period;
}

TrafficSummariser::~TrafficSummariser() = default;

void TrafficSummariser::add_line(std::int64_t number, std::string_view line, bool too_long) {
  state_->add(number, line, too_long);
}

LogSummary TrafficSummariser::finish(const LogReadOutcome& outcome) {
  State& s = *state_;
  if (s.probing) s.end_probe();
  LogSummary summary = std::move(s.summary);
  summary.format = std::string(access_log_format_name(s.format));
  summary.incomplete = outcome.incomplete;
  summary.incomplete_reason = outcome.damage;
  std::sort(s.days.begin(), s.days.end(),
            [](const State::Day& a, const State::Day& b) { return a.figures.day < b.figures.day; });
  for (auto& day : s.days) {
    // An estimate may come out a little above the page views; no day has
    // more visitors than page views.
    day.figures.visitors = std::min(day.visitors.count(), day.figures.page_views);
    summary.days.push_back(day.figures);
  }
  summary.top_pages = top(s.pages, TOP_PAGES, {}, RANKED_PATH_MIN_REQUESTS);
  summary.top_not_found = top(s.not_found, TOP_NOT_FOUND, {}, RANKED_PATH_MIN_REQUESTS);
  summary.referrers = top(s.referrers, TOP_REFERRERS, s.own_hosts());
  KeyCounter families;
  for (const auto& [name, count] : s.family_counts) families.add(name, count);
  summary.families = top(families, TOP_FAMILIES);
  state_ = std::make_unique<State>();
  return summary;
}

LogSummary summarise_access_log(const std::filesystem::path& path,
                                std::optional<SummaryPeriod> period) {
  TrafficSummariser summariser(period);
  const LogReadOutcome outcome = read_log_lines(
      path, [&summariser](std::int64_t number, std::string_view line, bool too_long) {
        summariser.add_line(number, line, too_long);
      });
  return summariser.finish(outcome);
}

// ---------------------------------------------------------------------------

namespace {

Json ranked_json(const std::vector<RankedCount>& list, const char* key) {
  Json out = Json::array();
  for (const auto& entry : list) out.push_back(Json{{key, entry.name}, {"requests", entry.count}});
  return out;
}

// A day as "2024-03-01".
bool take_day(CompactJsonReader& in, SummaryDay& out, std::string& scratch) {
  if (!in.take_string(scratch)) return false;
  const auto day = parse_summary_day(scratch);
  if (!day) return false;
  out = *day;
  return true;
}

bool take_ranked(CompactJsonReader& in, std::vector<RankedCount>& out, std::string_view list,
                 std::string_view key) {
  out.clear();
  return in.take_key(list) && in.take_array([&] {
    RankedCount entry;
    if (!(in.take('{') && in.take_key(key) && in.take_string(entry.name) && in.take(',') &&
          in.take_key("requests") && in.take_int(entry.count) && in.take('}'))) {
      return false;
    }
    out.push_back(std::move(entry));
    return true;
  });
}

}  // namespace

Json log_summary_json(const LogSummary& s) {
  Json out;
  out["format"] = s.format;
  out["lines"] = s.lines;
  out["unreadable"] = s.unreadable;
  out["incomplete"] = s.incomplete;
  out["incomplete_reason"] = s.incomplete_reason;
  out["period"] = s.period ? Json{{"from", summary_day_text(s.period->from)},
                                  {"to", summary_day_text(s.period->to)}}
                           : Json(nullptr);
  out["outside_period"] = s.outside_period;
  Json unreadable = Json::array();
  for (const auto& u : s.unreadable_lines) {
    unreadable.push_back(Json{{"line", u.line}, {"reason", u.reason}});
  }
  out["unreadable_lines"] = std::move(unreadable);
  Json days = Json::array();
  for (const auto& d : s.days) {
    days.push_back(Json{{"day", summary_day_text(d.day)},
                        {"requests", d.requests},
                        {"page_views", d.page_views},
                        {"visitors", d.visitors},
                        {"bytes", d.bytes},
                        {"status_2xx", d.status[0]},
                        {"status_3xx", d.status[1]},
                        {"status_4xx", d.status[2]},
                        {"status_5xx", d.status[3]},
                        {"not_found", d.not_found},
                        {"bots", d.bots}});
  }
  out["days"] = std::move(days);
  out["hours"] = s.hours;
  out["top_pages"] = ranked_json(s.top_pages, "path");
  out["top_not_found"] = ranked_json(s.top_not_found, "path");
  out["referrers"] = ranked_json(s.referrers, "host");
  out["families"] = ranked_json(s.families, "name");
  return out;
}

bool read_log_summary_members(CompactJsonReader& in, LogSummary& s, bool scalars_only) {
  std::string scratch;
  if (!(in.take_key("format") && in.take_string(s.format) && in.take(',') && in.take_key("lines") &&
        in.take_int(s.lines) && in.take(',') && in.take_key("unreadable") &&
        in.take_int(s.unreadable) && in.take(',') && in.take_key("incomplete") &&
        in.take_bool(s.incomplete) && in.take(',') && in.take_key("incomplete_reason") &&
        in.take_string(s.incomplete_reason) && in.take(',') && in.take_key("period"))) {
    return false;
  }
  s.period.reset();
  if (in.next_is('n')) {
    if (!in.take_null()) return false;
  } else {
    SummaryPeriod period;
    if (!(in.take('{') && in.take_key("from") && take_day(in, period.from, scratch) &&
          in.take(',') && in.take_key("to") && take_day(in, period.to, scratch) && in.take('}'))) {
      return false;
    }
    s.period = period;
  }
  if (!(in.take(',') && in.take_key("outside_period") && in.take_int(s.outside_period))) {
    return false;
  }
  if (scalars_only) return true;

  s.unreadable_lines.clear();
  s.days.clear();
  std::size_t hour = 0;
  return in.take(',') && in.take_key("unreadable_lines") && in.take_array([&] {
    UnreadableLine u;
    if (!(in.take('{') && in.take_key("line") && in.take_int(u.line) && in.take(',') &&
          in.take_key("reason") && in.take_string(u.reason) && in.take('}'))) {
      return false;
    }
    s.unreadable_lines.push_back(std::move(u));
    return true;
  }) && in.take(',') &&
         in.take_key("days") && in.take_array([&] {
           DayFigures f;
           const bool read =
               in.take('{') && in.take_key("day") && take_day(in, f.day, scratch) && in.take(',') &&
               in.take_key("requests") && in.take_int(f.requests) && in.take(',') &&
               in.take_key("page_views") && in.take_int(f.page_views) && in.take(',') &&
               in.take_key("visitors") && in.take_int(f.visitors) && in.take(',') &&
               in.take_key("bytes") && in.take_int(f.bytes) && in.take(',') &&
               in.take_key("status_2xx") && in.take_int(f.status[0]) && in.take(',') &&
               in.take_key("status_3xx") && in.take_int(f.status[1]) && in.take(',') &&
               in.take_key("status_4xx") && in.take_int(f.status[2]) && in.take(',') &&
               in.take_key("status_5xx") && in.take_int(f.status[3]) && in.take(',') &&
               in.take_key("not_found") && in.take_int(f.not_found) && in.take(',') &&
               in.take_key("bots") && in.take_int(f.bots) && in.take('}');
           if (read) s.days.push_back(f);
           return read;
         }) &&
         in.take(',') && in.take_key("hours") &&
         in.take_array([&] { return hour < s.hours.size() && in.take_int(s.hours[hour++]); }) &&
         hour == s.hours.size() && in.take(',') &&
         take_ranked(in, s.top_pages, "top_pages", "path") && in.take(',') &&
         take_ranked(in, s.top_not_found, "top_not_found", "path") && in.take(',') &&
         take_ranked(in, s.referrers, "referrers", "host") && in.take(',') &&
         take_ranked(in, s.families, "families", "name");
}

LogSummary log_summary_from_text(std::string_view text) {
  CompactJsonReader in(text);
  LogSummary s;
  if (!(in.take('{') && read_log_summary_members(in, s) && in.take('}') && in.at_end())) {
    throw JsonError("Zusammenfassung unvollstaendig oder beschaedigt");
  }
  return s;
}

}  // namespace olvara::core
