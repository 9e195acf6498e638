// Protecting secrets for the current user: the Windows data-protection API
// (DPAPI), which ties the encrypted bytes to this Windows user on this machine.
// Other systems have no such service here; both functions fail there.
#pragma once

#include <string>
#include <string_view>

namespace olvara::platform {

// Encrypts `data` for the current user (CryptProtectData, flags 0, no prompt)
// with `description` stored beside it and `entropy` as the additional secret
// that unprotecting needs again.
// Fails with:
//   OsError       the API refused: "CryptProtectData: <system text> (Fehler <n>)"
//   RuntimeError  not on Windows: "Verschluesselte Zugangsdaten werden derzeit
//                 nur unter Windows unterstuetzt."
std::string protect_for_current_user(std::string_view data, std::string_view description,
                                     std::string_view entropy);

// Decrypts bytes made by protect_for_current_user() with the same entropy.
// Bytes of another user or machine, another entropy or changed bytes are
// refused: OsError "CryptUnprotectData: <system text> (Fehler <n>)". Not on
// Windows: the RuntimeError above.
std::string unprotect_for_current_user(std::string_view data, std::string_view entropy);

}  // namespace olvara::platform
