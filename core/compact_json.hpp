// Reading compact JSON text of our own files quickly: a cursor over JSON as
// Json::dump() writes it without indentation (no blanks between tokens),
// which takes the values in the order the caller expects them.
//
// For files that are read often and in bulk (the traffic statistics files,
// read on every run for every package), where nlohmann's parser costs too
// much: it builds a tree of nodes and takes every character through a
// general lexer (some 15-35 MB/s here), while this reads the few shapes of
// such a file straight into the caller's structures.
//
// It is strict: blanks between tokens, members in another order, numbers
// with a fraction or an exponent, a control character or ill-formed UTF-8
// in a string, a lone surrogate escape are all mismatches. A caller treats a
// mismatch like damage (its file is written anew). Every step returns false
// on a mismatch, and the reader stays failed from then on.
//
//   CompactJsonReader in(R"({"a":1,"b":["x"]})");
//   std::int64_t a; std::string b;
//   in.take('{') && in.take_key("a") && in.take_int(a) && in.take(',') &&
//       in.take_key("b") && in.take('[') && in.take_string(b) && in.take(']') &&
//       in.take('}') && in.at_end();   // -> true, a == 1, b == "x"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace olvara::core {

class CompactJsonReader {
 public:
  explicit CompactJsonReader(std::string_view text) : text_(text) {}

  // The next character is `c` (one of { } [ ] , :); takes it.
  bool take(char c);
  // Takes `c` when it comes next; false (without failing) when not.
  bool take_if(char c);
  // True when `c` comes next; takes nothing.
  bool next_is(char c) const { return !failed_ && pos_ < text_.size() && text_[pos_] == c; }
  // A member's key and its colon: "name": (keys without escapes).
  bool take_key(std::string_view name);
  // A string with its escapes resolved into `out`.
  bool take_string(std::string& out);
  // An integer that fits the type (no fraction, no exponent).
  bool take_int(std::int64_t& out);
  bool take_uint(std::uint64_t& out);
  bool take_bool(bool& out);
  bool take_null();

  // An array: `item()` reads one element (and returns false on a mismatch)
  // as often as there are elements; "[]" is fine.
  template <typename Item>
  bool take_array(Item&& item) {
    if (!take('[')) return false;
    if (take_if(']')) return true;
    do {
      if (!item()) return fail();
    } while (take_if(','));
    return take(']');
  }

  // How many characters have been taken.
  std::size_t position() const { return pos_; }
  // True when nothing failed and all of the text has been taken.
  bool at_end() const { return !failed_ && pos_ == text_.size(); }
  bool ok() const { return !failed_; }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  bool take_digits(std::uint64_t& value, bool& negative);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace olvara::core
