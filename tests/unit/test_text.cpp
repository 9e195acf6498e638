/*
 * Checks the text helpers against literal UTF-8 strings, from trimming and case mapping to
 * decoding, NFKC and regular expressions. The tests share no state, so they can run in any order.
 * Match positions count bytes, while left_code_points and code_point_count count code points.
 * Malformed UTF-8 gives false, U+FFFD or DecodeError, depending on the function called.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/text.hpp"

using namespace olvara::core::text;

TEST(Text, WhitespaceIsUnicodeAware) {
  // NBSP, ideographic space and NEL count as white space; ZWSP does not.
  EXPECT_EQ(trim("\u00a0 abc\u3000\n"), "abc");
  EXPECT_EQ(collapse_whitespace("  a \t b\u00a0\u2003c  "), "a b c");
  EXPECT_EQ(collapse_whitespace("a\u200bb"), "a\u200bb");
  EXPECT_EQ(trim(" \t "), "");
}

TEST(Text, LowerAndFold) {
  EXPECT_EQ(to_lower("ÄRGER Straße"), "ärger straße");
  EXPECT_EQ(case_fold("Straße"), "strasse");
  EXPECT_EQ(case_fold("OLVARA Paket"), "olvara paket");
}

TEST(Text, SplitLinesAtEveryBreak) {
  struct Case {
    const char* in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       {"a", "b", "c", "d", "e", "f"}},
      {"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
  };
  // A break at the end opens no further line, so "a\r\nb\n" gives two entries, while "a\r\rb"
  // keeps the empty one between.
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.in), c.out) << c.in;
}

TEST(Text, Utf8Decoding) {
  EXPECT_TRUE(is_valid_utf8("grüß"));
  EXPECT_FALSE(is_valid_utf8("gr\xfc\xdf"));
  // The literal is split because \xff directly before b would be read as one longer hex escape.
  EXPECT_EQ(decode_utf8_lossy("a\xff"
                              "b"),
            "a\uFFFD"
            "b");
  EXPECT_THROW(decode_utf8_strict("ab\xc3"), olvara::DecodeError);
  EXPECT_EQ(left_code_points("äöüx", 3), "äöü");
  EXPECT_EQ(code_point_count("äöü😀"), 4u);
}

TEST(Text, AsciiAndHex) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii("Paket 7\x7f"));
  EXPECT_FALSE(is_ascii("Paket \xc3\xa4"));
  // The explicit length is needed: built from the pointer alone, the view would end at the leading
  // zero byte.
  EXPECT_EQ(hex_lower(std::string_view("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
  EXPECT_EQ(hex_lower(""), "");
}

TEST(Text, NfkcFoldsCompatibilityForms) {
  // Ligatures, full-width and no-break forms become their plain letters,
  // composed letters stay composed (ICU's NFKC data, loaded at run time).
  EXPECT_EQ(normalize_nfkc("\uFB01le \uFF11\uFF12\uFF13\u00A0Paket"), "file 123 Paket");
  EXPECT_EQ(normalize_nfkc("Gru\u0308n \u2167"), "Grün VIII");
  EXPECT_EQ(normalize_nfkc(""), "");
}

TEST(Text, RegexUsesUnicodeClasses) {
  Regex digits(R"(\b\d{5,12}\b)");
  // Arabic-Indic digits are \d too, and \b sees letters with umlauts as word characters.
  EXPECT_TRUE(digits.contains("Nr ١٢٣٤٥"));
  EXPECT_FALSE(digits.contains("ä12345"));
  auto m = Regex(R"(paket\s+(\w+))", Regex::IgnoreCase).search("Ein PAKET\u00a0Grün!");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "Grün");
  EXPECT_EQ(m->begin, 4u);
  // 16 bytes but 14 code points, since the no-break space and ü take two bytes each.
  EXPECT_EQ(m->end, std::string("Ein PAKET\u00a0Grün").size());
  // A group that took no part in the match is nullopt, not an empty string.
  EXPECT_EQ(Regex("(a)(x)?").search("ba")->groups[2], std::nullopt);
  EXPECT_EQ(Regex(R"(\s+)").replace_all("a  b\tc", "_"), "a_b_c");
  EXPECT_EQ(Regex(R"(\d+)").find_all("1 22 😀 333").size(), 3u);
  // The emoji takes four bytes and the space one, hence 5.
  EXPECT_EQ(Regex(R"(\d+)").find_all("😀 333")[0].begin, 5u);
  EXPECT_THROW(Regex("(unclosed"), olvara::ValueError);
}
