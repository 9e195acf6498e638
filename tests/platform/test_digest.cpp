// Platform layer: SHA-256 and Base64. The same file runs natively (OpenSSL)
// and, cross-compiled, under Wine (BCrypt and the Win32 Base64).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/digest.hpp"

using namespace olvara;
using namespace olvara::platform;

namespace {

std::string hex(const Sha256::Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return hex(sha.finish());
}

// Known vectors of the SHA-2 standard and the values sha256sum gives.
TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Non-ASCII input is hashed as its UTF-8 bytes.
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       "aedc3f80989a6546962705852b2f4a481dbd1e490760693525c3724bacab3f50"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size() << " bytes";
  }
}

// A stream fed in uneven pieces (empty ones, single bytes, pieces crossing the
// 64-byte block boundary) hashes exactly like the same bytes in one piece.
TEST(Sha256, StreamInPiecesEqualsWhole) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>((i * 131 + i / 7) & 0xFF);
  Sha256 sha;
  std::size_t at = 0;
  const std::vector<std::size_t> pieces = {0, 1, 63, 1, 64, 65, 0, 4096, 100000, 7};
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
    sha.update(data.data() + at, n);
    at += n;
  }
  EXPECT_EQ(hex(sha.finish()), sha256_hex(data));
  // The million "a" in 1000 pieces of 1000.
  Sha256 million;
  const std::string thousand(1000, 'a');
  for (int i = 0; i < 1000; ++i) million.update(thousand);
  EXPECT_EQ(hex(million.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A finished hash cannot be fed or finished again: the caller's mistake shows.
TEST(Sha256, FinishedHashRefusesMore) {
  Sha256 sha;
  sha.update("abc");
  sha.finish();
  EXPECT_THROW(sha.update("d"), RuntimeError);
  EXPECT_THROW(sha.finish(), RuntimeError);
}

// Padding cases (0, 1 and 2 bytes in the last group), every byte value, and
// the two characters beyond the letters and digits.
TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
      {"Passw\xC3\xB6rter", "UGFzc3fDtnJ0ZXI="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
}

// Every byte value survives a round trip through an independent decoder.
TEST(Base64, RoundTripOfAllByteValues) {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  for (std::size_t length : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
    const std::string input = bytes.substr(0, length);
    const std::string text = base64_encode(input);
    ASSERT_EQ(text.size(), 4 * ((length + 2) / 3));
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string decoded;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
      if (c == '=') break;
      const std::size_t value = alphabet.find(c);
      ASSERT_NE(value, std::string_view::npos) << c;
      buffer = (buffer << 6) | static_cast<unsigned>(value);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        decoded += static_cast<char>((buffer >> bits) & 0xFF);
      }
    }
    EXPECT_EQ(decoded, input) << length;
  }
}

}  // namespace
