// E-mail of the batch: composing a plain-text message and sending it to the
// configured mail server over SMTP (libcurl; STARTTLS, TLS from the start, or
// none for a relay on this machine). Certificates are always verified. The
// password goes to the server and nowhere else: never into a message, an
// error text or the run log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "batch/notification_settings.hpp"
#include "core/clock.hpp"

namespace olvara::batch {

struct MailMessage {
  std::string sender;
  std::vector<std::string> recipients;
  std::string subject;  // UTF-8, one line
  std::string body;     // UTF-8, lines separated by LF
};

// The message as it goes to the server: Date, From ("OLVARA Log Batch
// <sender>"), To, Subject (RFC 2047 when it needs it), Message-ID,
// MIME-Version, Content-Type text/plain UTF-8, quoted-printable body,
// Auto-Submitted; CR LF line ends, no line longer than 78 characters.
// `message_id` is used as given ("<...@...>").
std::string compose_mail(const MailMessage& message, core::WallClock::time_point date,
                         std::string_view message_id);

// A header's text as it may stand in a header: unchanged when it is
// printable ASCII and fits a line, else "=?UTF-8?B?...?=" words of at most 75
// characters, each holding whole characters, joined by CR LF and a blank.
//   "Bericht" -> "Bericht"; "Prüfung" -> "=?UTF-8?B?UHLDvGZ1bmc=?="
// `used` is how much of the first line the header name already takes.
std::string encode_header_text(std::string_view text, std::size_t used = 9);

// RFC 5322 date in local time with the zone's offset:
//   "Tue, 15 Dec 2026 06:05:09 +0100"
std::string mail_date(core::WallClock::time_point when);

// "<{time}.{random}@{the sender's domain}>".
std::string new_message_id(std::string_view sender, core::WallClock::time_point when);

// Quoted-printable (RFC 2045) of UTF-8 text: LF becomes CR LF, "=" and bytes
// outside printable ASCII are encoded, as are a blank or tab before a line
// end and a dot at the start of a line; lines longer than 76 characters get
// soft breaks.
std::string quoted_printable(std::string_view text);

// The addresses for a message line, separated by a comma and a blank:
//   {"it@example.de", "chefin@example.de"} -> "it@example.de, chefin@example.de"
std::string address_list(const std::vector<std::string>& addresses);

// How sending tries. Not a user setting: tests shorten the waits.
struct SmtpRetry {
  // Per attempt, the whole exchange from the name lookup to the server's
  // goodbye. A third of it (whole seconds, at least one) is the most any one
  // answer of the server may take, the answer to QUIT included, which the
  // server may give after the message was accepted; the rest is the limit up
  // to the accepted message.
  double timeout_seconds = 30;
  int attempts = 3;
  double pause_seconds = 10;  // between attempts
};
extern SmtpRetry SMTP_RETRY;

struct MailSendResult {
  bool sent = false;                      // accepted for at least one recipient
  std::vector<std::string> delivered_to;  // the recipients the server accepted
  // The recipients the server refused, each with its answer:
  //   weg@example.de (550 5.1.1 Mailbox unknown)
  std::vector<std::string> refused;
  std::string server_reply;  // the server's last answer ("250 2.0.0 Ok: queued as ...")
  std::string error;         // German, "" when sent
  int attempts = 0;
};

// Sends `message` to its recipients through the mail server of `settings`
// (with the login user and `password` when the settings name a user).
// A recipient the server refuses does not stop the mail to the others: it
// goes to every recipient the server accepts, and the refused ones are named
// in `refused`. Failures that may pass (no connection, host not found,
// time-out, a 4xx answer) are tried again after the pause, a recipient
// refused for the time being alone; a refusal (login, sender, all
// recipients, certificate, no STARTTLS) ends at once. Never throws. Errors:
//   Mailserver "mail.example.de" nicht gefunden
//   Verbindung zu mail.example.de:587 abgelehnt (kein Mailserver erreichbar)
//   Zertifikat des Mailservers mail.example.de ist nicht vertrauenswuerdig (...)
//   Anmeldung am Mailserver abgelehnt (535 ...)
//   Empfaenger abgelehnt: weg@example.de (550 ...)
MailSendResult send_mail(const MailSettings& settings, const std::string& password,
                         const MailMessage& message, const SmtpRetry& retry = SMTP_RETRY);

}  // namespace olvara::batch
