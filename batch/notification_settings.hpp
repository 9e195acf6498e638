// The batch's notification settings: "olvara_benachrichtigung.json" in the
// root folder, written by --benachrichtigung-einrichten and open to editing
// by hand. A missing file turns every notification off.
//
//   {
//     "smtp_host": "mail.example.de",
//     "smtp_port": 587,                 default by security: 587, 465, 25
//     "smtp_security": "starttls",      "starttls" (default), "tls", or "none"
//                                       (only for a relay on this machine)
//     "smtp_user": "logs@example.de",   missing or "": no login
//     "sender": "logs@example.de",
//     "recipients": ["it@example.de"],  one address may stand alone as a text
//     "send_when": "fehler",            "fehler" (default) or "immer"
//     "ca_file": "C:\\firma-ca.pem",    trusted instead of the system's store
//     "ping_url": "https://...",        the monitoring ping, http or https
//     "task_weekdays": ["Mo", "Fr"]     the daily task's days (task_weekdays.hpp)
//   }
//
// The mail part is on when any of smtp_host, sender and recipients is given,
// the ping when ping_url is. The SMTP password is never in this file (see
// SMTP_CREDENTIAL_FILE_NAME). Members the batch does not know are kept when
// the file is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/task_weekdays.hpp"
#include "core/json.hpp"

namespace olvara::batch {

inline constexpr std::string_view NOTIFICATION_FILE_NAME = "olvara_benachrichtigung.json";

enum class MailSecurity { StartTls, Tls, None };
enum class MailWhen { Failures, Always };

struct MailSettings {
  std::string host;
  int port = 587;
  MailSecurity security = MailSecurity::StartTls;
  std::string user;  // "" when the server takes mail without a login
  std::string sender;
  std::vector<std::string> recipients;
  MailWhen when = MailWhen::Failures;
  std::filesystem::path ca_file;  // empty: the system's certificate store
};

struct NotificationSettings {
  // Each part is set when it is configured and free of faults.
  std::optional<MailSettings> mail;
  std::optional<std::string> ping_url;
  // The days the daily task is due; every day when not given or faulty.
  TaskWeekdays task_weekdays;
  // One German line per fault, each naming the file:
  //   olvara_benachrichtigung.json: "smtp_port" muss zwischen 1 und 65535 liegen, nicht 70000.
  std::vector<std::string> errors;
};

// root/"olvara_benachrichtigung.json".
std::filesystem::path notification_settings_path(const std::filesystem::path& root);

// The JSON object of the file; nothing when the file does not exist. Fails
// with OsError when it cannot be read, DecodeError when it is no UTF-8,
// JsonError "olvara_benachrichtigung.json ist kein gueltiges JSON (Zeile 3)."
// and ValueError when it holds no object.
std::optional<Json> read_notification_document(const std::filesystem::path& root);

// The settings in `document`, every fault as one line of `errors`; a part
// with a fault stays off. Members of the wrong kind, a missing sender or
// recipient, a port outside 1..65535, an unknown security or send_when
// word, "none" for a host that is not this machine, a CA file that is not
// there, and a ping address that is not http or https are faults.
NotificationSettings parse_notification_settings(const Json& document);

// Reads and checks the file: no file gives everything off and no error; a
// file that cannot be read or parsed gives one error and everything off.
NotificationSettings read_notification_settings(const std::filesystem::path& root);

// Writes the document as the file (two blanks, non-ASCII as UTF-8),
// atomically. File errors reach the caller (OsError).
void write_notification_document(const std::filesystem::path& root, const Json& document);

// "starttls", "tls", "none" and back; nothing for another word.
std::string_view security_word(MailSecurity security);
std::optional<MailSecurity> parse_security_word(std::string_view word);
// 587 for STARTTLS (submission), 465 for TLS from the start, 25 without.
int default_smtp_port(MailSecurity security);

// Whether `host` names this machine: "localhost", 127.0.0.0/8, "::1" (also
// in brackets). Names are not resolved.
bool is_loopback_host(std::string_view host);

// The mail server's name without the brackets of an IPv6 address:
//   "[::1]" -> "::1"; "mail.example.de" and "::1" unchanged
std::string bare_smtp_host(std::string_view host);

// Why `host` cannot be the mail server's name, or nothing when it can: a
// name, an IPv4 address or an IPv6 address (with or without brackets). A
// port belongs in "smtp_port", not behind the name. The fault is German and
// names "smtp_host":
//   "mail.example.de:587" -> "\"smtp_host\" enthaelt einen Port (\":587\"); den Port
//                            bitte unter \"smtp_port\" angeben"
std::optional<std::string> smtp_host_fault(std::string_view host);

// A bare address "local@domain": both parts non-empty, one "@", no blanks,
// no control characters and none of <>()[],;:\" (which could end a header
// or an SMTP command early).
bool is_mail_address(std::string_view address);

// Why `url` cannot be the ping address, or nothing when it can: an http or
// https address with a host. The fault never quotes the address itself (it
// holds the monitor's secret).
std::optional<std::string> ping_url_fault(std::string_view url);

}  // namespace olvara::batch
