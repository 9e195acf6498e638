// --benachrichtigung-einrichten and --benachrichtigung-testen.
#include "batch/notification_setup.hpp"

#include <algorithm>

#include "batch/notification_settings.hpp"
#include "batch/run_notification.hpp"
#include "core/cli.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/console.hpp"
#include "platform/file_tree.hpp"
#include "platform/memory_wipe.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

using Check = std::function<std::optional<std::string>(const std::string&)>;

// The end of the input: nothing more can be asked.
struct InputEnded {};

// Asks one question at a time on a console it only refers to, so that console has to outlive it. A
// question ends in an accepted answer or in InputEnded, which set_up_notifications catches once
// for all its questions.
class Questions {
 public:
  explicit Questions(const NotificationConsole& console) : console_(console) {}

  // Asks until `check` accepts the trimmed answer (it returns the fault to
  // show otherwise); an empty answer becomes `fallback` first.
  std::string ask(const std::string& prompt, const std::string& fallback, const Check& check,
                  bool echo = true) {
    for (;;) {
      console_.write(prompt);
      std::optional<std::string> line = console_.read_line(echo);
      if (!line) throw InputEnded{};
      // A hidden answer is a password: it moves on without a copy, and what
      // is left of it here is wiped.
      std::string answer = echo ? core::text::trim(*line) : std::move(*line);
      platform::wipe(*line);
      // The fallback takes the place of an empty answer before the check runs, so a default has to
      // pass the same check as typed text. With "" as the fallback the check itself decides
      // whether Enter alone will do.
      if (answer.empty()) answer = fallback;
      if (auto fault = check(answer)) {
        // A rejected password is wiped before the next round asks again; an accepted one is handed
        // to the caller, who has to wipe it.
        if (!echo) platform::wipe(answer);
        console_.write("  " + *fault + "\n");
        continue;
      }
      return answer;
    }
  }

 private:
  const NotificationConsole& console_;
};

std::vector<std::string> split_addresses(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // start may equal the size after a trailing separator, which yields one last empty piece. Past
  // that the loop has to stop, as substr throws for a start beyond the end.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",;", start);
    if (end == std::string::npos) end = text.size();
    std::string item = core::text::trim(text.substr(start, end - start));
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

// Present means given with a value; "" counts as missing except where it is
// an answer of its own ("no login", "no ping").
bool missing(const Json& document, const char* key, bool empty_is_answer = false) {
  // JSON null counts as missing like an absent member. A value of another kind, even an empty
  // array, counts as present: it is not asked for again, and judging it is left to the parse at
  // the end of the setup.
  auto it = document.find(key);
  if (it == document.end() || it->is_null()) return true;
  if (it->is_string() && core::text::trim(it->get<std::string>()).empty()) return !empty_is_answer;
  return false;
}

// A member that is absent or not a string reads as "", so callers need no check of the kind before
// they use it.
std::string text_member(const Json& document, const char* key) {
  auto it = document.find(key);
  return it != document.end() && it->is_string() ? core::text::trim(it->get<std::string>())
                                                 : std::string();
}

// Accepts every answer, the empty one included; used for the login user, where Enter means no
// login.
std::optional<std::string> no_fault(const std::string&) { return std::nullopt; }

// Changes only A to Z and leaves other bytes alone, so UTF-8 sequences stay intact: "STARTTLS"
// becomes "starttls".
std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

}  // namespace

NotificationConsole system_notification_console() {
  platform::attach_parent_console();
  return {platform::read_standard_input_line,
          [](std::string_view text) { platform::write_standard_output(text); },
          [](std::string_view text) { platform::write_standard_error(text); }};
}

// Collects the answers in a copy of the stored document and writes it only after the last
// question, so members already there survive and an early end of the input leaves the file as it
// was. The one earlier write is the branch where the protector fails, which returns at once. The
// password is stored after the settings, and the finished document is parsed last to set the exit
// code.
int set_up_notifications(const fs::path& root, const NotificationConsole& console,
                         const CredentialProtector& protector) {
  const fs::path path = notification_settings_path(root);
  Json document = Json::object();
  try {
    // Without a file the document stays an empty object, so every value counts as missing and the
    // same questions serve a first setup and a later completion.
    if (auto existing = read_notification_document(root)) document = *existing;
  } catch (const std::exception& e) {
    console.write_error(error_text(e) +
                        " Die Datei bleibt unveraendert; bitte berichtigen oder loeschen.\n");
    return 1;
  }
  console.write("Benachrichtigung einrichten (" + platform::path_to_utf8(path) +
                "); gefragt wird nur, was fehlt.\n");

  Questions questions(console);
  std::string password;
  // Declared after password and therefore destroyed before it, so the wipe still finds the string
  // alive on every return and on an exception.
  platform::WipeOnExit wipe_password(password);
  std::string user;
  try {
    // One of the three members is enough to make the mail part required. With only "sender" in the
    // file, Enter is no longer accepted for the host.
    bool mail = !missing(document, "smtp_host") || !missing(document, "sender") ||
                !missing(document, "recipients");
    if (missing(document, "smtp_host")) {
      const std::string host = questions.ask(
          // Without other mail settings an empty answer means "no mail".
          mail ? "Mailserver (SMTP-Host): " : "Mailserver (SMTP-Host; Enter = keine Mail): ", "",
          [mail](const std::string& a) -> std::optional<std::string> {
            if (a.empty()) {
              if (mail) return "Bitte den Namen des Mailservers.";
              return std::nullopt;
            }
            if (smtp_host_fault(a)) {
              return "Bitte nur den Namen des Mailservers (ohne Port; der Port wird danach "
                     "gefragt).";
            }
            return std::nullopt;
          });
      // The check lets an empty host through only while no mail setting exists. Then "smtp_host"
      // is not added, the mail questions are skipped, and user stays empty, so no password is
      // asked for either.
      if (!host.empty()) {
        document["smtp_host"] = host;
        mail = true;
      }
    }
    if (mail) {
      // Read back from the document, so the check of "none" below covers a host from the file as
      // well as one just typed.
      const std::string host = text_member(document, "smtp_host");
      if (missing(document, "smtp_security")) {
        document["smtp_security"] = lower_ascii(questions.ask(
            "Verschluesselung: starttls, tls oder none (Enter = starttls): ", "starttls",
            [&](const std::string& a) -> std::optional<std::string> {
              const auto security = parse_security_word(lower_ascii(a));
              if (!security) return "Bitte starttls, tls oder none.";
              if (*security == MailSecurity::None && !is_loopback_host(host)) {
                return "none (ohne Verschluesselung) nur fuer einen Mailserver auf diesem "
                       "Rechner.";
              }
              return std::nullopt;
            }));
      }
      // Has to follow the security question, because the default port comes from its answer: "tls"
      // offers 465, "none" 25. A word from the file that does not parse offers 587.
      if (missing(document, "smtp_port")) {
        const auto security = parse_security_word(text_member(document, "smtp_security"));
        const std::string fallback =
            std::to_string(default_smtp_port(security.value_or(MailSecurity::StartTls)));
        const std::string port =
            questions.ask("Port (Enter = " + fallback + "): ", fallback,
                          [](const std::string& a) -> std::optional<std::string> {
                            const auto value = core::parse_whole_number(a);
                            if (!value || *value < 1 || *value > 65535)
                              return "Bitte eine Zahl von 1 bis 65535.";
                            return std::nullopt;
                          });
        // The check has already parsed this same text, typed or fallback, so a value is present
        // here.
        document["smtp_port"] = *core::parse_whole_number(port);
      }
      if (missing(document, "sender")) {
        document["sender"] = questions.ask("Absenderadresse: ", "",
                                           [](const std::string& a) -> std::optional<std::string> {
                                             if (!is_mail_address(a))
                                               return "Bitte eine Mailadresse wie logs@example.de.";
                                             return std::nullopt;
                                           });
      }
      if (missing(document, "recipients")) {
        const std::string answer =
            questions.ask("Empfaengeradressen (durch Komma getrennt): ", "",
                          [](const std::string& a) -> std::optional<std::string> {
                            const auto items = split_addresses(a);
                            if (items.empty()) return "Bitte mindestens eine Mailadresse.";
                            // A single bad address rejects the whole line, and the user types all
                            // of them again; no part of the list is kept.
                            for (const auto& item : items) {
                              if (!is_mail_address(item))
                                return "Keine gueltige Mailadresse: " + item;
                            }
                            return std::nullopt;
                          });
        Json list = Json::array();
        for (const auto& item : split_addresses(answer)) list.push_back(item);
        document["recipients"] = list;
      }
      // Enter is stored as "", which counts as an answer here, so a later setup does not ask
      // again. The same holds for "ping_url".
      if (missing(document, "smtp_user", true)) {
        document["smtp_user"] = questions.ask(
            "Benutzername fuer die Anmeldung am Mailserver (Enter = ohne Anmeldung): ", "",
            no_fault);
      }
      if (missing(document, "send_when")) {
        document["send_when"] = lower_ascii(questions.ask(
            "Mail nach jedem Lauf (immer) oder nur bei Fehlern (fehler)? (Enter = fehler): ",
            "fehler", [](const std::string& a) -> std::optional<std::string> {
              if (lower_ascii(a) != "fehler" && lower_ascii(a) != "immer") {
                return "Bitte fehler oder immer.";
              }
              return std::nullopt;
            }));
      }
      // Set whether the name was typed now or was already in the file, so a missing password is
      // noticed in both cases.
      user = text_member(document, "smtp_user");
    }
    // Stands outside the mail block, so a ping can be set up without any mail.
    if (missing(document, "ping_url", true)) {
      document["ping_url"] = questions.ask(
          "Adresse des Ueberwachungs-Pings, http:// oder https:// (Enter = kein Ping): ", "",
          [](const std::string& a) -> std::optional<std::string> {
            if (a.empty()) return std::nullopt;
            if (auto fault = ping_url_fault(a)) return *fault + ".";
            return std::nullopt;
          });
    }

    if (!user.empty()) {
      bool stored = false;
      try {
        // Only whether this throws matters. Any failure to load counts as not stored and leads to
        // the password question.
        load_smtp_password(root, user, protector);
        stored = true;
      } catch (const std::exception&) {
        // Asked for below.
      }
      if (!stored) {
        // Nobody should type a password that cannot be kept.
        try {
          // Tries the encryption on a throwaway text. If it fails, the answers given so far are
          // still written, so the next setup does not have to ask for them again, and the command
          // ends with 1.
          protector.protect("probe");
        } catch (const std::exception& e) {
          try {
            write_notification_document(root, document);
            console.write("Einstellungen gespeichert: " + platform::path_to_utf8(path) + "\n");
          } catch (const std::exception& write_error) {
            console.write_error("Einstellungen konnten nicht gespeichert werden: " +
                                error_text(write_error) + "\n");
          }
          console.write_error("SMTP-Passwort kann nicht gespeichert werden: " + error_text(e) +
                              "\n");
          return 1;
        }
        // Unlike the other answers a hidden one is not trimmed, so blanks at either end remain
        // part of the password.
        password = questions.ask(
            "SMTP-Passwort fuer " + user + " (wird nicht angezeigt): ", "",
            [](const std::string& a) -> std::optional<std::string> {
              if (a.empty()) return "Bitte das Passwort eingeben.";
              return std::nullopt;
            },
            /*echo=*/false);
      }
    }
  } catch (const InputEnded&) {
    console.write_error("\nEingabe beendet; nichts gespeichert.\n");
    return 1;
  }

  try {
    write_notification_document(root, document);
  } catch (const std::exception& e) {
    console.write_error("Einstellungen konnten nicht gespeichert werden: " + error_text(e) + "\n");
    return 1;
  }
  console.write("Einstellungen gespeichert: " + platform::path_to_utf8(path) + "\n");
  // Empty when there is no login user or a password was already stored; the credential file is
  // then left untouched.
  if (!password.empty()) {
    const fs::path store = root / SMTP_CREDENTIAL_FILE_NAME;
    try {
      save_credential_file(store, {user, password}, protector);
    } catch (const std::exception& e) {
      console.write_error("SMTP-Passwort konnte nicht gespeichert werden: " + error_text(e) + "\n");
      return 1;
    }
    platform::wipe(password);
    console.write("SMTP-Passwort verschluesselt gespeichert: " + platform::path_to_utf8(store) +
                  "\n");
  }

  // Also covers members that were in the file and never asked for. A hand-written port of 70000 is
  // kept and written, then reported here with exit code 1.
  const NotificationSettings check = parse_notification_settings(document);
  if (!check.errors.empty()) {
    for (const auto& error : check.errors) console.write_error(error + "\n");
    console.write_error("Bitte die Datei berichtigen.\n");
    return 1;
  }
  if (check.mail) console.write("Testnachricht senden: OlvaraLogBatch --benachrichtigung-testen\n");
  return 0;
}

// Needs a mail part free of faults, but a fault elsewhere does not stop the test: with a bad
// "ping_url" the mail is still sent, and the exit code is 1.
int test_notifications(const fs::path& root, const NotificationConsole& console,
                       const CredentialProtector& protector, const SmtpRetry& retry) {
  const fs::path path = notification_settings_path(root);
  // Tested separately because reading a missing file yields no error; the user would otherwise be
  // told of invalid mail settings instead of the missing setup.
  if (!platform::entry_exists(path)) {
    console.write_error("Keine Benachrichtigung eingerichtet: " + platform::path_to_utf8(path) +
                        " fehlt (OlvaraLogBatch --benachrichtigung-einrichten).\n");
    return 1;
  }
  const NotificationSettings settings = read_notification_settings(root);
  for (const auto& error : settings.errors) console.write_error(error + "\n");
  if (!settings.mail) {
    console.write_error("Keine gueltigen Mail-Einstellungen in " + platform::path_to_utf8(path) +
                        "; keine Testnachricht gesendet.\n");
    return 1;
  }
  const MailSettings& mail = *settings.mail;
  std::string password;
  platform::WipeOnExit wipe_password(password);
  try {
    password = load_smtp_password(root, mail.user, protector);
  } catch (const std::exception& e) {
    console.write_error("Testnachricht nicht gesendet: " + error_text(e) + "\n");
    return 1;
  }

  const std::string to = address_list(mail.recipients);
  // Used in both the mail and the console line, for example "mail.example.de:587 (starttls)".
  const std::string server = mail.host + ":" + std::to_string(mail.port) + " (" +
                             std::string(security_word(mail.security)) + ")";
  MailMessage message;
  message.sender = mail.sender;
  message.recipients = mail.recipients;
  message.subject = "OLVARA Log Batch: Testnachricht";
  message.body =
      "Diese Testnachricht hat OlvaraLogBatch --benachrichtigung-testen gesendet.\n\n"
      "Mailserver: " +
      server + "\nEmpfaenger: " + to + "\nMail nach einem Lauf: " +
      (mail.when == MailWhen::Always ? std::string("nach jedem Lauf (immer)")
                                     : std::string("bei Fehlern und verspaetetem Aufgabenlauf "
                                                   "(fehler)")) +
      "\nUeberwachungs-Ping: " + (settings.ping_url ? "eingerichtet" : "keiner") + "\n";
  console.write("Sende Testnachricht an " + to + " ueber " + server + " ...\n");
  const MailSendResult sent = send_mail(mail, password, message, retry);
  platform::wipe(password);
  if (!sent.sent) {
    console.write_error("Testnachricht nicht gesendet: " + sent.error + "\n");
    return 1;
  }
  // Even with every recipient accepted, 0 is returned only if the settings had no faults, which
  // were printed before sending.
  if (sent.refused.empty()) {
    console.write("Testnachricht gesendet. Antwort des Servers: " + sent.server_reply + "\n");
    return settings.errors.empty() ? 0 : 1;
  }
  // A refused address is a fault of the settings to mend now, not at the
  // next failed run.
  console.write("Testnachricht gesendet an " + address_list(sent.delivered_to) +
                ". Antwort des Servers: " + sent.server_reply + "\n");
  console.write_error("Empfaenger abgelehnt: " + address_list(sent.refused) + "\n");
  return 1;
}

}  // namespace olvara::batch
