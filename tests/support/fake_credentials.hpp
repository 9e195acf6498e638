// A stand-in for the data-protection API, which exists only on Windows (the
// real one is tested under Wine): a mark and every byte flipped, so that a
// credential file never holds the payload in the clear, and bytes without
// the mark are refused as DPAPI refuses data of another user.
#pragma once

#include <string>
#include <string_view>

#include "batch/credentials.hpp"
#include "core/error.hpp"

namespace olvara::test {

inline constexpr std::string_view FAKE_PROTECTION_MARK = "fake-protected:";

inline std::string fake_protect(std::string_view data) {
  std::string out(FAKE_PROTECTION_MARK);
  for (char c : data) out.push_back(static_cast<char>(c ^ 0x5A));
  return out;
}

// Fails with OsError "Entschluesselung abgelehnt (Fehler 13)" without the mark.
inline std::string fake_unprotect(std::string_view data) {
  if (!data.starts_with(FAKE_PROTECTION_MARK)) {
    throw OsError("Entschluesselung abgelehnt (Fehler 13)");
  }
  std::string out;
  for (char c : data.substr(FAKE_PROTECTION_MARK.size()))
    out.push_back(static_cast<char>(c ^ 0x5A));
  return out;
}

inline batch::CredentialProtector fake_protector() { return {fake_protect, fake_unprotect}; }

}  // namespace olvara::test
