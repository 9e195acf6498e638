/*
 * Takes JSON tokens one after another in the order the caller asks for them, without building a
 * tree. Each successful step moves pos_ past what it accepted; a mismatch sets failed_, which
 * makes the later steps fail as well, so a chain of calls needs only one check at its end. pos_
 * never passes the end of text_, and the unsigned length subtractions and substr calls rely on
 * that.
 */
#include "core/compact_json.hpp"

#include <limits>

#include "core/text.hpp"

namespace olvara::core {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9. Surrogates must not arrive
// here; take_string pairs or rejects them first.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool CompactJsonReader::take(char c) {
  if (failed_ || pos_ >= text_.size() || text_[pos_] != c) return fail();
  ++pos_;
  return true;
}

bool CompactJsonReader::take_if(char c) {
  if (!next_is(c)) return false;
  ++pos_;
  return true;
}

bool CompactJsonReader::take_key(std::string_view name) {
  // The 3 stands for two quotes and the colon. Checking the length first keeps the reads at fixed
  // offsets inside the text.
  if (failed_ || text_.size() - pos_ < name.size() + 3 || text_[pos_] != '"' ||
      text_.compare(pos_ + 1, name.size(), name) != 0 || text_[pos_ + 1 + name.size()] != '"' ||
      text_[pos_ + 2 + name.size()] != ':') {
    return fail();
  }
  pos_ += name.size() + 3;
  return true;
}

// Plain characters are copied in runs: start marks where a run begins, and a quote or backslash
// ends it with one append. After a failure, out may hold part of the string.
bool CompactJsonReader::take_string(std::string& out) {
  if (!take('"')) return false;
  out.clear();
  bool non_ascii = false;
  std::size_t start = pos_;
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out.append(text_, start, pos_ - start);
      ++pos_;
      // Raw bytes from 0x80 on must form UTF-8 (escapes always do).
      if (non_ascii && !text::is_valid_utf8(out)) return fail();
      return true;
    }
    if (c < 0x20) return fail();
    if (c >= 0x80) non_ascii = true;
    if (c != '\\') {
      ++pos_;
      continue;
    }
    out.append(text_, start, pos_ - start);
    if (pos_ + 1 >= text_.size()) return fail();
    const char e = text_[pos_ + 1];
    // Moves past the backslash and its letter, so that the "u" case finds its digits at pos_.
    pos_ += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Four hex digits; a high surrogate must be followed by "\u" and a low one.
        auto unit = [this](char32_t& value) {
          if (text_.size() - pos_ < 4) return false;
          value = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(text_[pos_ + static_cast<std::size_t>(i)]);
            if (d < 0) return false;
            value = value * 16 + static_cast<char32_t>(d);
          }
          pos_ += 4;
          return true;
        };
        char32_t code = 0;
        if (!unit(code)) return fail();
        if (code >= 0xDC00 && code <= 0xDFFF) return fail();
        if (code >= 0xD800 && code <= 0xDBFF) {
          char32_t low = 0;
          if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return fail();
          }
          pos_ += 2;
          if (!unit(low) || low < 0xDC00 || low > 0xDFFF) return fail();
          // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        break;
      }
      default:
        return fail();
    }
    // The next run begins behind the escape; otherwise its raw characters would be copied as well.
    start = pos_;
  }
  return fail();
}

bool CompactJsonReader::take_digits(std::uint64_t& value, bool& negative) {
  if (failed_) return false;
  negative = pos_ < text_.size() && text_[pos_] == '-';
  if (negative) ++pos_;
  const std::size_t first = pos_;
  value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
    // Tested before multiplying, because unsigned overflow wraps silently. The limit is
    // 18446744073709551615, so after 1844674407370955161 a digit 5 still fits and a 6 fails.
    if (value > (max - digit) / 10) return fail();
    value = value * 10 + digit;
    ++pos_;
  }
  // JSON has no empty numbers and no leading zeros.
  if (pos_ == first || (text_[first] == '0' && pos_ - first > 1)) return fail();
  return true;
}

bool CompactJsonReader::take_int(std::int64_t& out) {
  std::uint64_t value = 0;
  bool negative = false;
  if (!take_digits(value, negative)) return false;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: -9223372036854775808 fits, the same number without the
  // sign does not.
  if (value > max + (negative ? 1 : 0)) return fail();
  // Negating as unsigned also works for the smallest value, whose positive counterpart does not
  // fit. For 5, 0 - value is 2^64 - 5, which converts to -5.
  out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
  return true;
}

bool CompactJsonReader::take_uint(std::uint64_t& out) {
  bool negative = false;
  if (!take_digits(out, negative)) return false;
  // This rejects "-0" too, which take_int reads as 0. By now out has already been overwritten.
  if (negative) return fail();
  return true;
}

bool CompactJsonReader::take_bool(bool& out) {
  if (failed_) return false;
  // Only the beginning is compared; in "truex" the "x" is left for the next step.
  const std::string_view rest = text_.substr(pos_);
  if (rest.starts_with("true")) {
    out = true;
    pos_ += 4;
    return true;
  }
  if (rest.starts_with("false")) {
    out = false;
    pos_ += 5;
    return true;
  }
  return fail();
}

bool CompactJsonReader::take_null() {
  if (failed_ || !text_.substr(pos_).starts_with("null")) return fail();
  pos_ += 4;
  return true;
}

}  // namespace olvara::core
