// The console commands of the notifications:
//   OlvaraLogBatch --benachrichtigung-einrichten   asks for what is missing and stores it
//   OlvaraLogBatch --benachrichtigung-testen       sends a test mail
// Neither starts a run or touches the run log.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "batch/credentials.hpp"
#include "batch/mail.hpp"

namespace olvara::batch {

// Where the commands read answers and write their texts.
struct NotificationConsole {
  // One line typed by the user; nothing at the end of the input. `echo`
  // false: what is typed is not shown (the password).
  std::function<std::optional<std::string>(bool echo)> read_line;
  std::function<void(std::string_view text)> write;        // standard output
  std::function<void(std::string_view text)> write_error;  // standard error
};

// Standard input and output of the program (platform/console.hpp).
NotificationConsole system_notification_console();

// --benachrichtigung-einrichten: reads the settings file (members it does not
// know are kept), asks on the console only for the values that are missing
// (the mail server, its security and port, sender, recipients, the login
// user, when to send, the ping address; Enter takes the default shown) and
// writes the file. When a login user is set and no password for that user is
// stored, asks for the password without echo and stores it encrypted with
// `protector` (SMTP_CREDENTIAL_FILE_NAME). Returns 0 when everything is
// stored and the settings are free of faults, else 1 after a clear German
// line: a settings file that cannot be read is left as it is, the end of the
// input stores nothing, a store that cannot encrypt (not on Windows) is
// reported with its reason after the settings were written.
int set_up_notifications(const std::filesystem::path& root, const NotificationConsole& console,
                         const CredentialProtector& protector);

// --benachrichtigung-testen: sends a test mail with the stored settings and
// password, one attempt, and prints the server's answer (exit code 0) or the
// German reason (exit code 1): faults of the settings, no mail settings, no
// password, and every error of send_mail.
int test_notifications(const std::filesystem::path& root, const NotificationConsole& console,
                       const CredentialProtector& protector,
                       const SmtpRetry& retry = SmtpRetry{SMTP_RETRY.timeout_seconds, 1, 0});

}  // namespace olvara::batch
