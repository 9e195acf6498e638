// The credential file of the batch and the way to it through the prompt.
#include "batch/credentials.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "batch/credential_entropy.hpp"
#include "batch/credential_prompt.hpp"
#include "batch/run_log.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "platform/credentials.hpp"
#include "platform/digest.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/memory_wipe.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

// The length comes from sizeof, not from a search for a terminator, so a zero byte inside the
// array would not shorten the secret.
const std::string_view CREDENTIAL_ENTROPY(generated::CREDENTIAL_ENTROPY_BYTES,
                                          sizeof generated::CREDENTIAL_ENTROPY_BYTES);
// Stops the build when the generated array has another length. A terminating zero that slipped
// into the array would make it 32 bytes, become part of the secret and is caught here too.
static_assert(sizeof generated::CREDENTIAL_ENTROPY_BYTES == 31);

double SCHEDULED_PROMPT_TIMEOUT_SECONDS = 60 * 60;
std::optional<double> PROMPT_TIME_LIMIT_SECONDS;

namespace {

constexpr std::string_view kEncryption = "win32-dpapi-current-user";

// The static inside the function is built on first use, so callers do not depend on the order in
// which globals are initialised. An empty optional means that the defaults apply.
std::optional<CredentialServices>& services_override() {
  static std::optional<CredentialServices> services;
  return services;
}

// A stored member as text: missing and null are empty, a string is itself,
// anything else its JSON spelling.
std::string member_text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::string() : json_as_text(*it);
}

std::string read_file(const fs::path& path) { return platform::read_file_shared(path); }

// Wipes the texts that a JSON value holds (its members' and elements' values,
// not the names) when the scope that holds the value ends.
class WipeJsonOnExit {
 public:
  // Keeps a reference, so the guard must be declared after the value it watches: locals are
  // destroyed in reverse order, and the wipe then still finds the texts alive.
  explicit WipeJsonOnExit(Json& value) noexcept : value_(value) {}
  ~WipeJsonOnExit() { wipe_texts(value_); }
  WipeJsonOnExit(const WipeJsonOnExit&) = delete;
  WipeJsonOnExit& operator=(const WipeJsonOnExit&) = delete;

 private:
  static void wipe_texts(Json& value) noexcept {
    if (value.is_string()) {
      // get_ref reaches the string stored inside the value. Wiping the result of a plain get would
      // clear a copy and leave the original.
      platform::wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
      for (Json& inner : value) wipe_texts(inner);
    }
  }
  Json& value_;
};

// The payload {"identity":"...","password":"..."}, written into one buffer
// reserved for its largest size: a JSON library's text would grow by
// reallocation and give back buffers that still hold the password.
std::string payload_of(const LoginCredentials& credentials) {
  // Bytes from 0x80 up are copied unchanged further down, so a broken sequence would be encrypted
  // and saved, and credentials_from_payload would then refuse it on reading.
  if (!core::text::is_valid_utf8(credentials.identity) ||
      !core::text::is_valid_utf8(credentials.password)) {
    throw ValueError("Zugangsdaten sind kein gueltiges UTF-8");
  }
  // The fixed parts need 29 bytes: 12 for each of the two names with their punctuation, four
  // quotes and the closing brace. The 64 therefore covers them, and no append below has to
  // reallocate.
  std::string out;
  // A byte becomes at most six ("\u001f").
  out.reserve(64 + 6 * (credentials.identity.size() + credentials.password.size()));
  const auto put_text = [&out](const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20) {
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
      } else {
        out += c;
      }
    }
    out += '"';
  };
  out += "{\"identity\":";
  put_text(credentials.identity);
  out += ",\"password\":";
  put_text(credentials.password);
  out += '}';
  return out;
}

// "60 Minuten", "1 Minute", "90 Sekunden", "0.5 Sekunden".
std::string duration_text(double seconds) {
  const double minutes = seconds / 60;
  // The cast cuts off the fraction, so equality means whole minutes: 3600 gives 60 and is told in
  // minutes, 90 gives 1.5 against 1 and stays in seconds.
  if (minutes >= 1 && minutes == static_cast<double>(static_cast<long long>(minutes))) {
    return fmt::format("{:g} {}", minutes, minutes == 1 ? "Minute" : "Minuten");
  }
  return fmt::format("{:g} {}", seconds, seconds == 1 ? "Sekunde" : "Sekunden");
}

// The login in the decrypted payload; every copy of the password made here
// is wiped.
LoginCredentials credentials_from_payload(const std::string& bytes) {
  if (!core::text::is_valid_utf8(bytes)) {
    throw DecodeError("Inhalt der Zugangsdaten ist kein gueltiges UTF-8");
  }
  // The parser's own message quotes the text around the fault, which may be
  // part of the password: give a fixed one instead.
  Json payload = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // Set up ahead of the checks, so that the texts are also wiped when one of them throws.
  WipeJsonOnExit wipe_payload(payload);
  // With exceptions switched off, a failed parse shows itself solely as a discarded value, so this
  // test must come before any other use of the payload.
  if (payload.is_discarded()) throw JsonError("Inhalt der Zugangsdaten ist kein gueltiges JSON");
  if (!payload.is_object()) throw ValueError("Inhalt der Zugangsdaten ist kein JSON-Objekt");
  // The password is not trimmed because blanks at its ends may belong to it. A missing member
  // becomes an empty text here and is no error; load_login_credentials treats it as no login.
  return {core::text::trim(member_text(payload, "identity")), member_text(payload, "password")};
}

}  // namespace

// Undoes credential_file_text step by step: UTF-8, outer JSON, Base64, decryption, inner JSON.
// "version" and "encryption" are not looked at. A missing "data" decodes to zero bytes, and it is
// left to the protector to accept or refuse them.
LoginCredentials read_credential_file(const fs::path& path, const CredentialProtector& protector) {
  const std::string text = core::text::decode_utf8_strict(read_file(path));
  Json file;
  try {
    file = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The parser's message may be passed on here, unlike in credentials_from_payload, because the
    // outer file carries the login in encrypted form.
    throw JsonError(std::string("Zugangsdatei ist kein gueltiges JSON: ") + e.what());
  }
  if (!file.is_object()) throw ValueError("Zugangsdatei enthaelt kein JSON-Objekt");
  const std::string encrypted = base64_decode_strict(member_text(file, "data"));
  std::string payload = protector.unprotect(encrypted);
  platform::WipeOnExit wipe_payload(payload);
  return credentials_from_payload(payload);
}

void save_credential_file(const fs::path& path, const LoginCredentials& credentials,
                          const CredentialProtector& protector) {
  // Encryption comes first, so a refusal by the protector leaves an earlier file untouched.
  const std::string text = credential_file_text(credentials, protector);
  // A bare file name has an empty parent path, which means the current folder: "a.json" is checked
  // against ".".
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!platform::file_info(folder).is_folder()) {
    throw OsError("Ordner " + platform::path_to_utf8(folder) + " existiert nicht");
  }
  core::write_file_atomically(path, text);
}

fs::path credential_path(const fs::path& root) { return root / CREDENTIAL_FILE_NAME; }

std::string dpapi_protect(std::string_view data) {
  return platform::protect_for_current_user(data, CREDENTIAL_DESCRIPTION, CREDENTIAL_ENTROPY);
}

std::string dpapi_unprotect(std::string_view data) {
  return platform::unprotect_for_current_user(data, CREDENTIAL_ENTROPY);
}

CredentialServices default_credential_services() {
  return {{dpapi_protect, dpapi_unprotect}, show_credential_prompt};
}

const CredentialServices& credential_services() {
  // The returned reference points into one of two statics. Fetch it again after
  // set_credential_services, which may overwrite or destroy the override it referred to.
  static const CredentialServices defaults = default_credential_services();
  const auto& chosen = services_override();
  return chosen ? *chosen : defaults;
}

// Passing nullopt empties the override, so credential_services() gives the defaults again.
void set_credential_services(std::optional<CredentialServices> services) {
  services_override() = std::move(services);
}

std::string base64_decode_strict(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Maps a byte to its six-bit value, or -1 outside the alphabet. The index is cast to unsigned
  // char because a plain char may be negative.
  std::array<int, 256> value;
  value.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }

  // Takes off two "=" at most. A third one stays among the digits and is refused as a foreign
  // character, so "A===" fails although its length is a multiple of 4.
  std::size_t padding = 0;
  while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view digits = text.substr(0, text.size() - padding);
  for (char c : digits) {
    if (value[static_cast<unsigned char>(c)] < 0) {
      throw ValueError("Daten enthalten ein Zeichen ausserhalb des Base64-Alphabets");
    }
  }
  if (text.size() % 4 != 0) throw ValueError("Base64-Daten haben eine falsche Laenge");

  std::string bytes;
  bytes.reserve(digits.size() * 3 / 4);
  // Collects six bits per digit and gives out a byte once eight are there. "TWE=" has the values
  // 19, 22 and 4: after two digits the buffer is 1238 with 12 bits, and 1238 >> 4 is 77, "M"; the
  // third digit yields "a" and leaves two bits, which are dropped. Older bits shifted out at the
  // top do no harm, since at most 12 are pending.
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : digits) {
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

std::string credential_file_text(const LoginCredentials& credentials,
                                 const CredentialProtector& protector) {
  Json file = Json::object();
  file["version"] = 1;
  file["encryption"] = kEncryption;
  file["updated_at"] = core::iso_local(core::now());
  {
    // The inner block ends the life of the plain payload, and thereby wipes it, before the file
    // text is formatted.
    std::string payload = payload_of(credentials);
    platform::WipeOnExit wipe_payload(payload);
    file["data"] = platform::base64_encode(protector.protect(payload));
  }
  std::string text = core::format_json(file, core::NonAscii::Keep);
#ifdef _WIN32
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  // JSON escapes line breaks inside strings, so a "\n" found here is layout and can be widened
  // without changing a value.
  for (char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  text = std::move(crlf);
#endif
  return text;
}

std::optional<LoginCredentials> load_login_credentials(const fs::path& root,
                                                       const CredentialServices& services) {
  const fs::path path = credential_path(root);
  if (!platform::entry_exists(path)) return std::nullopt;

  LoginCredentials credentials;
  try {
    // Any standard exception from reading, decoding or decrypting ends as "nothing stored", so
    // load_or_prompt_login_credentials goes on to the window instead of failing.
    credentials = read_credential_file(path, services.protector);
  } catch (const std::exception& e) {
    log("Gespeicherte OLVARA-Zugangsdaten konnten nicht gelesen werden: " + error_text(e));
    return std::nullopt;
  }
  if (credentials.identity.empty() || credentials.password.empty()) return std::nullopt;
  return credentials;
}

void save_login_credentials(const fs::path& root, const LoginCredentials& credentials,
                            const CredentialServices& services) {
  save_credential_file(credential_path(root), credentials, services.protector);
}

LoginCredentials prompt_for_login_credentials(const fs::path& root, const std::string& reason,
                                              const std::string& default_identity,
                                              const CredentialServices& services) {
  // Copied once, so the limit given to the window and the one named in the log are the same.
  const std::optional<double> limit = PROMPT_TIME_LIMIT_SECONDS;
  CredentialPromptResult answer = services.prompt(reason, default_identity, limit);
  if (answer.timed_out) {
    log("Zugangsdatenfenster nach " + duration_text(limit.value_or(0)) +
        " ohne Eingabe geschlossen (Zeitlimit fuer Aufgabenlaeufe)");
  }
  std::optional<LoginCredentials>& entered = answer.credentials;
  if (!entered) throw RuntimeError("OLVARA-Zugangsdaten wurden nicht eingegeben.");
  // Saving comes before the return: if it throws, the caller does not get the login, even though
  // the user entered one.
  save_login_credentials(root, *entered, services);
  log("OLVARA-Zugangsdaten lokal verschluesselt gespeichert: " +
      platform::path_to_utf8(platform::absolute_path(credential_path(root))));
  return *entered;
}

LoginCredentials load_or_prompt_login_credentials(const fs::path& root, const std::string& reason,
                                                  bool force_prompt,
                                                  const CredentialServices& services) {
  // Loaded even when the prompt is forced, because the stored identity pre-fills the window.
  std::optional<LoginCredentials> stored = load_login_credentials(root, services);
  if (stored && !force_prompt) return *stored;
  return prompt_for_login_credentials(root, reason, stored ? stored->identity : std::string(),
                                      services);
}

}  // namespace olvara::batch
