// Unicode text helpers. All text is UTF-8 in std::string; this module is the
// only place that knows Unicode (it wraps ICU).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvara::core::text {

// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes leading and trailing White_Space.
std::string trim(std::string_view text);

// Replaces every run of White_Space by one blank and trims the ends.
//   "  a \t b\u00a0c  " -> "a b c"
std::string collapse_whitespace(std::string_view text);

// ICU root-locale lower case ("ÄRGER" -> "ärger").
std::string to_lower(std::string_view text);

// ICU full case folding ("Straße" -> "strasse"): for case-insensitive comparison.
std::string case_fold(std::string_view text);

// Splits at line breaks: LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, U+2028, U+2029.
// The breaks are not kept; a trailing break yields no empty last line.
//   "a\r\nb\n" -> {"a", "b"};  "" -> {}
std::vector<std::string> split_lines(std::string_view text);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing every ill-formed sequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes UTF-8 strictly; fails with DecodeError naming the first bad byte's position.
std::string decode_utf8_strict(std::string_view bytes);

// Two lower-case hex digits per byte: "\x01\xab" -> "01ab".
std::string hex_lower(std::string_view bytes);

// Number of code points.
std::size_t code_point_count(std::string_view text);

// The first `count` code points of the text.
std::string left_code_points(std::string_view text, std::size_t count);

// Unicode normalisation form KC (compatibility composition).
std::string normalize_nfkc(std::string_view text);

// One match of a Regex: group 0 is the whole match; a group that took no part is empty.
struct Match {
  std::vector<std::optional<std::string>> groups;
  std::size_t begin = 0;  // byte offsets of the whole match in the searched text
  std::size_t end = 0;
  const std::string& str() const { return *groups.at(0); }
  std::string group(std::size_t i) const {
    return i < groups.size() && groups[i] ? *groups[i] : std::string();
  }
};

// A compiled ICU regular expression with Unicode \d, \s, \w and \b.
// Thread-safe: matching creates its own matcher.
class Regex {
 public:
  enum Flags : unsigned { None = 0, IgnoreCase = 1, Multiline = 2, DotAll = 4 };

  // Fails with ValueError when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = None);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // First match anywhere in the text.
  std::optional<Match> search(std::string_view text) const;
  // Match of the whole text.
  std::optional<Match> full_match(std::string_view text) const;
  // Match at the start of the text.
  std::optional<Match> match_prefix(std::string_view text) const;
  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view text) const;
  // Replaces every match; "$1" in the replacement refers to group 1.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // True when the pattern matches anywhere.
  bool contains(std::string_view text) const { return search(text).has_value(); }

  struct Impl;  // the compiled pattern and its reusable matchers (text.cpp)

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace olvara::core::text
