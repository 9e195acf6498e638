// The run's notifications: ping and mail.
#include "batch/run_notification.hpp"

#include <algorithm>

#include "batch/archive_overview_page.hpp"
#include "batch/mail.hpp"
#include "batch/ping.hpp"
#include "batch/reports.hpp"
#include "batch/run_log.hpp"
#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/memory_wipe.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

// Kept apart from result_phrase so that the ping's summary line can use the same phrase without
// this prefix.
constexpr const char* kSubjectStart = "OLVARA Log Batch: ";

// A list of good statuses, not of bad ones: a status unknown here counts as failed, in the mail as
// well as in the package count.
bool accepted(const std::string& status) {
  return status == "downloaded" || status == "already_exists" || status == "no_statistics";
}

// "1 von 1 Paket", "2 von 5 Paketen"
std::string of_packages(std::size_t part, std::size_t all) {
  return std::to_string(part) + " von " + std::to_string(all) + (all == 1 ? " Paket" : " Paketen");
}

// "2026-12-16T06:00:01" -> "2026-12-16 06:00:01"
std::string readable(std::string text) {
  // The size test comes first because an empty end time is passed through here too; a bare date of
  // 10 characters stays unchanged.
  if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
  return text;
}

// The result without the product's name: "2 von 5 Paketen fehlgeschlagen".
std::string result_phrase(const RunOutcome& outcome) {
  const std::size_t all = outcome.results.size();
  // Exit code 1 is tested before any count, since an aborted run may have no results, and "0 von 0
  // Paketen" would say nothing.
  if (outcome.exit_code == 1) return "Lauf abgebrochen";
  if (outcome.exit_code != 0)
    return of_packages(failed_package_count(outcome), all) + " fehlgeschlagen";
  // Reached with exit code 0 only: a failure outranks a late start in the subject, and the late
  // start outranks the package count.
  if (outside_morning_window(outcome)) {
    return "Aufgabenlauf ausserhalb des Zeitfensters 05:30-08:30";
  }
  if (all == 0) return "Lauf erfolgreich, keine Pakete";
  if (all == 1) return "1 Paket in Ordnung";
  return "alle " + std::to_string(all) + " Pakete in Ordnung";
}

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

void log_ping(const std::string& address, PingKind kind, const std::string& body) {
  const char* name = kind == PingKind::Start ? "start" : kind == PingKind::Fail ? "fail" : "ok";
  // A failed delivery comes back in the result and ends as one log line.
  const PingResult result = send_ping(ping_address(address, kind), body);
  if (result.delivered) {
    log(std::string("Ueberwachungs-Ping gesendet (") + name + ")");
  } else {
    log(std::string("Ueberwachungs-Ping (") + name + ") nicht gesendet nach " +
        std::to_string(result.attempts) + (result.attempts == 1 ? " Versuch: " : " Versuchen: ") +
        result.error);
  }
}

}  // namespace

std::size_t failed_package_count(const RunOutcome& outcome) {
  return static_cast<std::size_t>(std::count_if(outcome.results.begin(), outcome.results.end(),
                                                [](const auto& r) { return !accepted(r.status); }));
}

bool outside_morning_window(const RunOutcome& outcome) {
  // For a run by hand the start time is not even evaluated, so it is never reported as late.
  return outcome.scheduled_task && !morning_window_status(outcome.started_at).inside;
}

bool mail_due(const RunOutcome& outcome, MailWhen when) {
  return when == MailWhen::Always || outcome.exit_code != 0 || outside_morning_window(outcome);
}

std::string run_mail_subject(const RunOutcome& outcome) {
  return kSubjectStart + result_phrase(outcome);
}

std::string run_summary_line(const RunOutcome& outcome) {
  return "Exitcode " + std::to_string(outcome.exit_code) + ": " + result_phrase(outcome);
}

std::string run_mail_body(const RunOutcome& outcome, const fs::path& root,
                          const std::string& check_text) {
  std::vector<std::string> lines = {run_mail_subject(outcome), ""};
  std::string when = readable(outcome.started_at);
  const std::string ended = readable(outcome.ended_at);
  if (!ended.empty()) {
    // An end on the same day shows its time alone: "2026-12-16 06:00:01" and "2026-12-16 06:04:30"
    // give "2026-12-16 06:00:01 bis 06:04:30". After midnight the full date stays. The size test
    // makes sure that something follows the date and the blank.
    when +=
        " bis " +
        (ended.substr(0, 10) == when.substr(0, 10) && ended.size() > 11 ? ended.substr(11) : ended);
  }
  lines.push_back(
      "Lauf: " + when +
      (outcome.scheduled_task ? ", von der geplanten Aufgabe gestartet" : ", von Hand gestartet"));
  lines.push_back("Exitcode: " + std::to_string(outcome.exit_code));
  if (!outcome.error.empty()) lines.push_back("Abbruch: " + outcome.error);
  if (outside_morning_window(outcome)) {
    lines.push_back("Startzeit " + morning_window_status(outcome.started_at).started +
                    " liegt ausserhalb des Prueffensters 05:30-08:30.");
  }
  lines.emplace_back();

  const bool success = outcome.exit_code == 0;
  // Three cases: success lists every package in one line, a failure lists just the failed ones
  // with detail and folder, and an abort without failed packages adds no package section at all.
  if (success) {
    for (const auto& r : outcome.results) lines.push_back(status_line(r.status, r.package));
    if (!outcome.results.empty()) lines.emplace_back();
  } else if (failed_package_count(outcome) > 0) {
    lines.push_back("Fehlgeschlagene Pakete:");
    for (const auto& r : outcome.results) {
      if (accepted(r.status)) continue;
      lines.push_back(status_line(r.status, r.package));
      if (!r.detail.empty()) lines.push_back("  Detail: " + r.detail);
      lines.push_back("  Ordner: " + r.folder);
    }
    lines.emplace_back();
  }

  lines.push_back("Dateien:");
  lines.push_back("  Archivuebersicht: " + path_text(root / ARCHIVE_OVERVIEW_FILE_NAME));
  // The report and log paths help to find a cause, so a success mail names the overview page
  // alone.
  if (!success) {
    lines.push_back("  Batch-Bericht: " + path_text(root / BATCH_REPORT_TXT_NAME));
    if (!outcome.failure_report.empty()) {
      lines.push_back("  Fehlerbericht: " + path_text(outcome.failure_report));
    }
    if (!LOG_PATH.empty()) lines.push_back("  Laufprotokoll: " + path_text(LOG_PATH));
  }

  // A late run gets the check text even with exit code 0. A punctual success, mailed because of
  // MailWhen::Always, goes without it.
  if (!success || outside_morning_window(outcome)) {
    lines.emplace_back();
    if (check_text.empty()) {
      lines.push_back("Die Morgenlauf-Pruefung wurde nicht geschrieben.");
    } else {
      lines.push_back(check_text);
    }
  }
  return join_lines(lines) + "\n";
}

std::string load_smtp_password(const fs::path& root, const std::string& user,
                               const CredentialProtector& protector) {
  // No user means no login at the server, so the credential file is neither needed nor opened.
  if (user.empty()) return {};
  const fs::path path = root / SMTP_CREDENTIAL_FILE_NAME;
  if (!platform::entry_exists(path)) {
    throw RuntimeError(
        "kein SMTP-Passwort gespeichert (OlvaraLogBatch --benachrichtigung-einrichten)");
  }
  LoginCredentials stored;
  try {
    stored = read_credential_file(path, protector);
  } catch (const std::exception& e) {
    // Rewrapped so that the message says which credential failed, while the store's own text is
    // kept behind it.
    throw RuntimeError("gespeichertes SMTP-Passwort konnte nicht gelesen werden: " + error_text(e));
  }
  // Guards against a changed "smtp_user": a password stored for the former user is refused here
  // and never offered together with the new name.
  if (stored.identity != user || stored.password.empty()) {
    throw RuntimeError(
        "das gespeicherte SMTP-Passwort gehoert nicht zum Benutzer aus \"smtp_user\" "
        "(OlvaraLogBatch --benachrichtigung-einrichten)");
  }
  // Returning a member of a local object does not move it implicitly; without std::move the
  // password would be copied once more.
  return std::move(stored.password);
}

RunNotifier::RunNotifier(const fs::path& root, bool diagnose, bool scheduled_task) : root_(root) {
  // Leaving early keeps active_ and ping_ false, and that alone makes run_started and run_ended
  // return at once.
  if (diagnose) return;
  settings_ = read_notification_settings(root);
  for (const auto& error : settings_.errors) log("Benachrichtigung: " + error);
  // Either channel is enough to be active. A setting with a fault is logged, and whatever channel
  // was still read remains usable.
  active_ = settings_.mail || settings_.ping_url;
  ping_ = settings_.ping_url && scheduled_task;
}

void RunNotifier::run_started() {
  // ping_ is set only together with a ping address, which is what allows the dereference below.
  if (!active_ || !ping_) return;
  log_ping(*settings_.ping_url, PingKind::Start, "Lauf gestartet");
}

void RunNotifier::run_ended(const RunOutcome& outcome) {
  if (!active_) return;
  // The ping goes out before the mail part because that part returns early when no mail is due or
  // the password cannot be loaded.
  if (ping_) {
    log_ping(*settings_.ping_url, outcome.exit_code == 0 ? PingKind::Success : PingKind::Fail,
             run_summary_line(outcome));
  }
  if (!settings_.mail || !mail_due(outcome, settings_.mail->when)) return;
  const MailSettings& mail = *settings_.mail;
  std::string password;
  // Set up before the password is loaded, so the early return and an exception are covered too.
  // Declared after the string, it is destroyed before it.
  platform::WipeOnExit wipe_password(password);
  try {
    password = load_smtp_password(root_, mail.user, credential_services().protector);
  } catch (const std::exception& e) {
    log("Benachrichtigung per Mail nicht gesendet: " + error_text(e));
    return;
  }
  std::string check_text;
  // An empty status means this run wrote no check. A check file found on disk could then belong to
  // an earlier run, so it is not read.
  if (!outcome.check_overall.empty()) {
    try {
      check_text = platform::read_file_shared(root_ / RUN_CHECK_TXT_NAME);
    } catch (const std::exception&) {
      // The mail says that the check is missing.
    }
  }
  MailMessage message;
  message.sender = mail.sender;
  message.recipients = mail.recipients;
  message.subject = run_mail_subject(outcome);
  message.body = run_mail_body(outcome, root_, check_text);
  const MailSendResult sent = send_mail(mail, password, message);
  // Wiped as soon as sending is over, without waiting for the end of the function.
  platform::wipe(password);
  // Refused recipients are named in the same line, whether or not the
  // others got the mail.
  if (sent.sent) {
    log("Benachrichtigung per Mail gesendet an " + address_list(sent.delivered_to) + " (" +
        sent.server_reply + ")" +
        (sent.refused.empty() ? std::string()
                              : "; Empfaenger abgelehnt: " + address_list(sent.refused)));
  } else {
    log("Benachrichtigung per Mail nicht gesendet nach " + std::to_string(sent.attempts) +
        (sent.attempts == 1 ? " Versuch: " : " Versuchen: ") + sent.error);
  }
}

}  // namespace olvara::batch
