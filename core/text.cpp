/*
 * Text helpers over UTF-8 strings, with ICU supplying character properties, case mapping,
 * normalisation and regular expressions. The scanning functions walk the bytes by code point and
 * cut the original text at byte offsets, so they need no conversion. Case mapping, NFKC and regex
 * calls convert to UTF-16, work there and convert back; match positions are translated to byte
 * offsets of the caller's text. A compiled pattern shares its idle matchers between calls under a
 * mutex, and each call borrows one for its own input.
 */
#include "core/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <mutex>

#include "core/error.hpp"

namespace olvara::core::text {
namespace {

// Ill-formed bytes become U+FFFD here, so text that passes through UTF-16 and back is not always
// byte-identical.
icu::UnicodeString to_unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Calls fn(code_point, byte_begin, byte_end) for every code point; ill-formed
// bytes come through as U+FFFD one sequence at a time.
template <typename Fn>
void for_each_code_point(std::string_view text, Fn&& fn) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t begin = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    fn(static_cast<char32_t>(c), static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
  }
}

// UTF-8 byte offset for every UTF-16 index of the same text (size = units + 1).
std::vector<std::size_t> utf16_to_utf8_offsets(std::string_view text) {
  // For "aä😀" (1, 2 and 4 bytes) the result is {0, 1, 3, 3, 7}: both halves of the surrogate pair
  // point to the start of the character. UTF-16 never needs more units than UTF-8 needs bytes, so
  // the reserve is enough. The table fits only while this walk and to_unicode() replace ill-formed
  // sequences alike.
  std::vector<std::size_t> offsets;
  offsets.reserve(text.size() + 1);
  for_each_code_point(text, [&](char32_t c, std::size_t begin, std::size_t) {
    offsets.push_back(begin);
    if (c > 0xFFFF) offsets.push_back(begin);
  });
  // The end entry lets a match that stops at the end of the text be looked up like any other.
  offsets.push_back(text.size());
  return offsets;
}

}  // namespace

bool is_white_space(char32_t code_point) {
  // ASCII has six: TAB, LF, VT, FF, CR and the blank.
  if (code_point < 0x80) return code_point == ' ' || (code_point >= 0x09 && code_point <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

std::string trim(std::string_view text) {
  // text.size() can't be the start of a code point, so it marks "nothing but white space so far".
  // For "  a b " first becomes 2 and last 5, which gives "a b".
  std::size_t first = text.size(), last = 0;
  for_each_code_point(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (!is_white_space(c)) {
      if (first == text.size()) first = begin;
      last = end;
    }
  });
  if (first == text.size()) return {};
  return std::string(text.substr(first, last - first));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for_each_code_point(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (is_white_space(c)) {
      // White space is only noted here and written before the next visible character. Leading
      // white space is dropped because out is still empty, trailing because nothing follows: " a
      // \t b " gives "a b".
      pending_blank = !out.empty();
      return;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.append(text.substr(begin, end - begin));
  });
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and
    // index outside HEX. Byte 0xAF gives "af".
    out.push_back(HEX[static_cast<unsigned char>(c) >> 4]);
    out.push_back(HEX[static_cast<unsigned char>(c) & 0x0F]);
  }
  return out;
}

namespace {

// Lower case and case folding agree with plain ASCII lower-casing on ASCII text.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  auto u = to_unicode(text);
  // The root locale keeps the result independent of the user's language; Turkish rules, for
  // example, would map "I" to a dotless i.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string case_fold(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  auto u = to_unicode(text);
  // Full folding is for comparing, not for display, and can change the length: "Straße" becomes
  // "strasse", while to_lower() keeps the "ß".
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return to_utf8(u);
}

// Line ends are dropped and a final one opens no further line: "a\r\nb\n" gives {"a", "b"}, "\n\n"
// gives two empty lines and empty text gives none.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t line_start = 0;
  bool after_cr = false;
  for_each_code_point(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (after_cr && c == U'\n') {  // the LF of a CR LF pair
      // The CR has already stored the line, so the LF only moves the start of the next one past
      // itself.
      line_start = end;
      after_cr = false;
      return;
    }
    after_cr = false;
    switch (c) {
      case U'\n':
      case U'\r':
      case U'\v':
      case U'\f':
      // The separators 0x1C to 0x1E end a line although is_white_space() does not count them as
      // white space.
      case 0x1C:
      case 0x1D:
      case 0x1E:
      case 0x85:
      case 0x2028:
      case 0x2029:
        lines.emplace_back(text.substr(line_start, begin - line_start));
        line_start = end;
        after_cr = c == U'\r';
        break;
      default:
        break;
    }
  });
  if (line_start < text.size()) lines.emplace_back(text.substr(line_start));
  return lines;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for_each_code_point(bytes, [&](char32_t c, std::size_t begin, std::size_t end) {
    // A U+FFFD already present in the input also lands here and is written as the same three
    // bytes, so it stays unchanged.
    if (c == 0xFFFD) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(begin, end - begin));
    }
  });
  return out;
}

std::string decode_utf8_strict(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    int32_t begin = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Reports the first byte of the first ill-formed sequence: "a\xFFb" names byte 0xff in
      // position 1.
      throw DecodeError("'utf-8' codec can't decode byte 0x" +
                        [&] {
                          static const char* hex = "0123456789abcdef";
                          std::string h;
                          h += hex[s[begin] >> 4];
                          h += hex[s[begin] & 15];
                          return h;
                        }() +
                        " in position " + std::to_string(begin) + ": invalid utf-8");
    }
  }
  return std::string(bytes);
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for_each_code_point(text, [&](char32_t, std::size_t, std::size_t) { ++n; });
  return n;
}

std::string left_code_points(std::string_view text, std::size_t count) {
  std::size_t n = 0, cut = text.size();
  bool done = false;
  for_each_code_point(text, [&](char32_t, std::size_t begin, std::size_t) {
    // The walk can't be stopped from the callback, so the remaining code points are skipped here.
    if (done) return;
    // The cut lies before code point number count: for "äöü" and 2 it is byte 4. A count of 0 cuts
    // at 0, and a text with no more than count code points is returned whole.
    if (n == count) {
      cut = begin;
      done = true;
      return;
    }
    ++n;
  });
  return std::string(text.substr(0, cut));
}

std::string normalize_nfkc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The instance belongs to ICU and must not be deleted. NFKC also replaces compatibility
  // characters, such as the ligature "ﬁ" by "fi".
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) throw RuntimeError(std::string("ICU NFKC: ") + u_errorName(status));
  auto result = nfkc->normalize(to_unicode(text), status);
  if (U_FAILURE(status)) throw RuntimeError(std::string("ICU NFKC: ") + u_errorName(status));
  return to_utf8(result);
}

// Matchers are costly to make, so each pattern keeps the ones it made for
// reuse; a matcher serves one call at a time.
struct Regex::Impl {
  // Must stay declared before idle: members are destroyed in reverse order, and the matchers refer
  // to this pattern.
  std::unique_ptr<icu::RegexPattern> pattern;
  // Guards idle only; matching itself runs without the lock.
  std::mutex mutex;
  std::vector<std::unique_ptr<icu::RegexMatcher>> idle;
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  uint32_t icu_flags = 0;
  if (flags & IgnoreCase) icu_flags |= UREGEX_CASE_INSENSITIVE;
  if (flags & Multiline) icu_flags |= UREGEX_MULTILINE;
  if (flags & DotAll) icu_flags |= UREGEX_DOTALL;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  // Compiled once per Regex; a pattern ICU rejects ends in a ValueError, so a constructed object
  // always holds a usable pattern.
  impl_->pattern.reset(
      icu::RegexPattern::compile(to_unicode(pattern), icu_flags, parse_error, status));
  if (U_FAILURE(status)) {
    throw ValueError("invalid regular expression '" + std::string(pattern) +
                     "': " + u_errorName(status));
  }
}

// Defined here, where Impl is complete, because destroying impl_ needs the full type.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

// A matcher of the pattern set to `input` (which must outlive it), handed
// back to the pattern's idle list when it goes away.
class BorrowedMatcher {
 public:
  BorrowedMatcher(Regex::Impl& impl, const icu::UnicodeString& input) : impl_(impl) {
    {
      // The lock covers just the removal from the list. Calls running at once each get their own
      // matcher, so the list grows to at most the largest number in use together.
      std::lock_guard<std::mutex> lock(impl_.mutex);
      if (!impl_.idle.empty()) {
        matcher_ = std::move(impl_.idle.back());
        impl_.idle.pop_back();
      }
    }
    UErrorCode status = U_ZERO_ERROR;
    if (matcher_) {
      // A reused matcher must get the new input before it matches anything.
      matcher_->reset(input);
    } else {
      matcher_.reset(impl_.pattern->matcher(input, status));
    }
    if (U_FAILURE(status) || !matcher_) {
      throw RuntimeError(std::string("ICU regex: ") + u_errorName(status));
    }
  }
  ~BorrowedMatcher() {
    // Lets go of the caller's input before the matcher becomes available to others. matcher_ is
    // set here, since a constructor that throws never leads to this destructor.
    matcher_->reset(icu::UnicodeString());
    std::lock_guard<std::mutex> lock(impl_.mutex);
    impl_.idle.push_back(std::move(matcher_));
  }
  BorrowedMatcher(const BorrowedMatcher&) = delete;
  BorrowedMatcher& operator=(const BorrowedMatcher&) = delete;
  icu::RegexMatcher* operator->() { return matcher_.get(); }
  icu::RegexMatcher& operator*() { return *matcher_; }

 private:
  Regex::Impl& impl_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

// Search finds a match anywhere, Full must cover the whole text, and Prefix must start at the
// beginning but may end early.
enum class Mode { Search, Full, Prefix };

// Needs a matcher whose last attempt succeeded and the offsets of the same text. Group 0 is the
// whole match.
Match make_match(icu::RegexMatcher& m, const std::vector<std::size_t>& offsets,
                 UErrorCode& status) {
  Match match;
  int32_t count = m.groupCount();
  match.groups.reserve(static_cast<std::size_t>(count) + 1);
  for (int32_t g = 0; g <= count; ++g) {
    int32_t s = m.start(g, status);
    // A group that took no part in the match has start -1 and becomes nullopt, which keeps it
    // apart from a group that matched empty text.
    if (s < 0) {
      match.groups.emplace_back(std::nullopt);
    } else {
      match.groups.emplace_back(to_utf8(m.group(g, status)));
    }
  }
  // ICU counts UTF-16 units, callers get bytes: "b" in "äb" is found at units 1 to 2, which the
  // offsets {0, 2, 3} turn into bytes 2 to 3.
  match.begin = offsets[static_cast<std::size_t>(m.start(status))];
  match.end = offsets[static_cast<std::size_t>(m.end(status))];
  return match;
}

std::optional<Match> run_once(Regex::Impl& impl, std::string_view text, Mode mode) {
  UErrorCode status = U_ZERO_ERROR;
  // Declared before the matcher so that it is destroyed after it; the matcher reads this string in
  // place.
  icu::UnicodeString input = to_unicode(text);
  BorrowedMatcher m(impl, input);
  bool found = false;
  switch (mode) {
    case Mode::Search:
      found = m->find(status);
      break;
    case Mode::Full:
      found = m->matches(status);
      break;
    case Mode::Prefix:
      found = m->lookingAt(status);
      break;
  }
  // An error while matching is reported like no match.
  if (!found || U_FAILURE(status)) return std::nullopt;
  auto offsets = utf16_to_utf8_offsets(text);
  return make_match(*m, offsets, status);
}

}  // namespace

std::optional<Match> Regex::search(std::string_view text) const {
  return run_once(*impl_, text, Mode::Search);
}

std::optional<Match> Regex::full_match(std::string_view text) const {
  return run_once(*impl_, text, Mode::Full);
}

std::optional<Match> Regex::match_prefix(std::string_view text) const {
  return run_once(*impl_, text, Mode::Prefix);
}

std::vector<Match> Regex::find_all(std::string_view text) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = to_unicode(text);
  BorrowedMatcher m(*impl_, input);
  std::vector<Match> matches;
  std::vector<std::size_t> offsets;
  while (m->find(status) && U_SUCCESS(status)) {
    // Built at the first match only, so a text without matches costs no second walk. The table is
    // never empty once built, as it always has the end entry.
    if (offsets.empty()) offsets = utf16_to_utf8_offsets(text);
    matches.push_back(make_match(*m, offsets, status));
  }
  return matches;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = to_unicode(text);
  BorrowedMatcher m(*impl_, input);
  // The replacement follows ICU syntax: "$1" inserts group 1 and a backslash makes the next
  // character literal. A reference to a group the pattern lacks ends in the ValueError below.
  icu::UnicodeString result = m->replaceAll(to_unicode(replacement), status);
  if (U_FAILURE(status)) throw ValueError(std::string("ICU regex replace: ") + u_errorName(status));
  return to_utf8(result);
}

}  // namespace olvara::core::text
