// The stored portal login of the batch: "olvara_login_credentials.dpapi.json"
// in the root folder, its payload encrypted for the current Windows user, and
// the window that asks the user for the login when none is stored or the
// portal refused it.
//
// The password never leaves LoginCredentials except into the encrypted
// payload: it is not logged, printed or put into an error message.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/memory_wipe.hpp"

namespace olvara::batch {

inline constexpr std::string_view CREDENTIAL_FILE_NAME = "olvara_login_credentials.dpapi.json";
// The mail server's login of the notifications: the same format and
// protection, a file of its own ("identity" is the SMTP user name).
inline constexpr std::string_view SMTP_CREDENTIAL_FILE_NAME = "olvara_smtp_zugang.dpapi.json";
// Stored beside the encrypted payload by the data-protection API.
inline constexpr std::string_view CREDENTIAL_DESCRIPTION = "OLVARA Log Batch";
// The additional secret of the encryption: 31 ASCII bytes, fixed when the
// program is built (CMake setting OLVARA_CREDENTIAL_ENTROPY). A file written
// with another value cannot be read.
extern const std::string_view CREDENTIAL_ENTROPY;

// Every copy wipes its texts when it goes (platform/memory_wipe.hpp).
struct LoginCredentials {
  std::string identity;  // user name or customer number, trimmed
  std::string password;  // exactly as entered
  ~LoginCredentials() {
    platform::wipe(identity);
    platform::wipe(password);
  }
};

// root/"olvara_login_credentials.dpapi.json".
std::filesystem::path credential_path(const std::filesystem::path& root);

// The data-protection API for the current user with CREDENTIAL_DESCRIPTION
// and CREDENTIAL_ENTROPY. Not on Windows both fail with RuntimeError
// "Verschluesselte Zugangsdaten werden derzeit nur unter Windows unterstuetzt.";
// a refusal of the API is an OsError with the system's error number and text.
std::string dpapi_protect(std::string_view data);
std::string dpapi_unprotect(std::string_view data);

// Encrypts and decrypts the payload of the credential file.
struct CredentialProtector {
  std::function<std::string(std::string_view)> protect;
  std::function<std::string(std::string_view)> unprotect;
};

// How the credential window ended: what was entered, or no credentials when
// it was cancelled or, with `timed_out`, closed itself after its time limit.
struct CredentialPromptResult {
  std::optional<LoginCredentials> credentials;
  bool timed_out = false;
};

// Asks the user for the login: `reason` is the explanation shown (the default
// text when empty), `default_identity` pre-fills the identity; with a time
// limit the window closes by itself after that many seconds. Fails with
// RuntimeError "Zugangsdatenfenster konnte nicht geladen werden: ..." when no
// window can be shown.
using CredentialPrompt = std::function<CredentialPromptResult(
    const std::string& reason, const std::string& default_identity,
    std::optional<double> time_limit_seconds)>;

// How long the credential window of a scheduled-task run waits for a person
// before it closes by itself (60 minutes), so that an unattended run ends
// with its reports instead of waiting for ever. Tests shorten it.
extern double SCHEDULED_PROMPT_TIMEOUT_SECONDS;
// The credential window's time limit in this process: none (the window
// waits for the user) unless the run sequence set one for a scheduled-task
// run. Main thread only.
extern std::optional<double> PROMPT_TIME_LIMIT_SECONDS;

struct CredentialServices {
  CredentialProtector protector;
  CredentialPrompt prompt;
};

// DPAPI and the credential window (batch/credential_prompt.hpp).
CredentialServices default_credential_services();
// The services that the functions below use unless given others: the
// defaults, or those set with set_credential_services(). For tests of code
// that reaches this module indirectly; main thread only.
const CredentialServices& credential_services();
// Replaces the process-wide services; nothing restores the defaults.
void set_credential_services(std::optional<CredentialServices> services);

// The credential file's text: a JSON object with "version" 1, "encryption"
// "win32-dpapi-current-user", "updated_at" (local time, ISO 8601 to the
// second) and "data" (padded standard Base64 of the encrypted payload),
// two-blank indentation, the platform's line ends, no final line end. The
// payload is {"identity":"...","password":"..."}, compact, non-ASCII as UTF-8.
std::string credential_file_text(const LoginCredentials& credentials,
                                 const CredentialProtector& protector);

// The credentials in a credential file of any name (the format above):
// identity trimmed, password as stored. Fails with OsError when the file
// cannot be read, JsonError / ValueError / DecodeError when it or its
// payload is no credential file (messages never quote the payload), and
// with the protector's error when decryption is refused.
LoginCredentials read_credential_file(const std::filesystem::path& path,
                                      const CredentialProtector& protector);

// Writes a credential file of any name, replacing an earlier one
// (atomically). Does not create its folder: fails with OsError "Ordner
// <folder> existiert nicht". Encryption and file errors reach the caller.
void save_credential_file(const std::filesystem::path& path, const LoginCredentials& credentials,
                          const CredentialProtector& protector);

// Strict Base64: only A-Z a-z 0-9 + / and up to two final "=", length a
// multiple of 4. Fails with ValueError otherwise (blanks and line breaks too).
std::string base64_decode_strict(std::string_view text);

// The stored credentials, or nothing when
//   - there is no credential file (silently);
//   - the file is not JSON, "data" is not Base64, decryption is refused or
//     the payload is not JSON: logs "Gespeicherte OLVARA-Zugangsdaten konnten
//     nicht gelesen werden: <message>";
//   - the stored identity or password is empty (silently).
std::optional<LoginCredentials> load_login_credentials(
    const std::filesystem::path& root, const CredentialServices& services = credential_services());

// Writes the credential file, replacing an earlier one (atomically). Does not
// create the root folder. Encryption and file errors reach the caller.
void save_login_credentials(const std::filesystem::path& root, const LoginCredentials& credentials,
                            const CredentialServices& services = credential_services());

// Shows the credential window (with PROMPT_TIME_LIMIT_SECONDS), saves what
// was entered, logs "OLVARA-Zugangsdaten lokal verschluesselt gespeichert:
// <file>" and returns it. Fails with RuntimeError "OLVARA-Zugangsdaten wurden
// nicht eingegeben." when the window was cancelled or closed, and also when
// its time limit ran out (logged first: "Zugangsdatenfenster nach <Dauer>
// ohne Eingabe geschlossen (Zeitlimit fuer Aufgabenlaeufe)"); errors of the
// window and of saving reach the caller.
LoginCredentials prompt_for_login_credentials(
    const std::filesystem::path& root, const std::string& reason = {},
    const std::string& default_identity = {},
    const CredentialServices& services = credential_services());

// The stored credentials unless none are usable or `force_prompt`; then the
// window, pre-filled with the stored identity when credentials were loaded.
LoginCredentials load_or_prompt_login_credentials(
    const std::filesystem::path& root, const std::string& reason = {}, bool force_prompt = false,
    const CredentialServices& services = credential_services());

}  // namespace olvara::batch
