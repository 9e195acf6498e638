// Protecting data for the current user with the real data-protection API
// (crypt32), run under Wine.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/error.hpp"
#include "platform/credentials.hpp"

using olvara::platform::protect_for_current_user;
using olvara::platform::unprotect_for_current_user;

namespace {

const std::string kEntropy = "Test-Entropie-31-Bytes-ASCII-01";
const std::string kDescription = "OLVARA Log Batch";

// The message of the OsError that `call` fails with, or "" without one.
template <class F>
std::string os_error_message(F call) {
  try {
    call();
  } catch (const olvara::OsError& e) {
    return e.what();
  }
  return {};
}

}  // namespace

TEST(DataProtection, RoundTripGivesTheBytesBack) {
  const std::string payload = std::string("{\"identity\":\"kunde\",\"password\":\"p\xc3\xa4ss\"}") +
                              std::string(1, '\0') + std::string(5000, 'x');
  const std::string encrypted = protect_for_current_user(payload, kDescription, kEntropy);
  EXPECT_NE(encrypted, payload);
  EXPECT_EQ(encrypted.find("kunde"), std::string::npos) << "payload in the clear";
  EXPECT_EQ(unprotect_for_current_user(encrypted, kEntropy), payload);
  // Each encryption is fresh, and each result reads back.
  const std::string again = protect_for_current_user(payload, kDescription, kEntropy);
  EXPECT_EQ(unprotect_for_current_user(again, kEntropy), payload);
}

TEST(DataProtection, OtherEntropyOrChangedBytesAreRefusedWithTheSystemError) {
  const std::string encrypted = protect_for_current_user("geheim", kDescription, kEntropy);
  // "CryptUnprotectData: <system text> (Fehler <n>)", or without text "... Fehler <n>".
  const std::regex shape(R"(CryptUnprotectData: (.+ \(Fehler \d+\)|Fehler \d+))");

  const std::string other_entropy = os_error_message(
      [&] { unprotect_for_current_user(encrypted, "Test-Entropie-31-Bytes-ASCII-02"); });
  EXPECT_TRUE(std::regex_match(other_entropy, shape)) << other_entropy;
  const std::string no_entropy =
      os_error_message([&] { unprotect_for_current_user(encrypted, ""); });
  EXPECT_TRUE(std::regex_match(no_entropy, shape)) << no_entropy;

  // A changed byte in the encrypted text or in its signature at the end.
  // (Wine's implementation checks only those, not the header fields before.)
  ASSERT_GT(encrypted.size(), 40u);
  for (std::size_t at : {encrypted.size() - 40, encrypted.size() - 1}) {
    std::string tampered = encrypted;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    const std::string message =
        os_error_message([&] { unprotect_for_current_user(tampered, kEntropy); });
    EXPECT_TRUE(std::regex_match(message, shape)) << "byte " << at << ": " << message;
  }

  const std::string garbage =
      os_error_message([&] { unprotect_for_current_user("kein DPAPI-Blob", kEntropy); });
  EXPECT_TRUE(std::regex_match(garbage, shape)) << garbage;
}
