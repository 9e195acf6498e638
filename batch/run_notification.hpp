// Telling the outside world about a run: the monitoring ping at the start
// and the end of each run of the daily task (--scheduled-task), and the
// e-mail after a download run that needs attention (or after every one with
// send_when "immer"). A run by hand sends no ping: on a day someone runs
// the batch by hand, a daily task that never started must still show at the
// monitor. Diagnose runs stay silent. Nothing here changes the run's exit code or its files; every
// failure is one line in the run log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/credentials.hpp"
#include "batch/notification_settings.hpp"
#include "batch/package_result.hpp"

namespace olvara::batch {

// What the end of a run tells the notifications.
struct RunOutcome {
  int exit_code = 1;
  bool scheduled_task = false;
  std::string started_at;  // ISO local time
  std::string ended_at;
  std::vector<PackageResult> results;    // empty when the run ended before the packages
  std::string error;                     // first line of the error that aborted the run
  std::string check_overall;             // the morning-run check's status, "" when not written
  std::filesystem::path failure_report;  // the failure page, empty when there is none
};

// The packages whose result is not accepted (anything but downloaded,
// already_exists, no_statistics).
std::size_t failed_package_count(const RunOutcome& outcome);

// Whether a scheduled run began outside its window (05:30-08:30).
bool outside_morning_window(const RunOutcome& outcome);

// Whether the run asks for a mail: it was aborted (exit 1), packages failed
// (exit 2), a scheduled run began outside its window, or `when` is Always.
bool mail_due(const RunOutcome& outcome, MailWhen when);

// The subject, naming the result and the counts:
//   exit 2  "OLVARA Log Batch: 2 von 5 Paketen fehlgeschlagen"
//   exit 1  "OLVARA Log Batch: Lauf abgebrochen"
//   late    "OLVARA Log Batch: Aufgabenlauf ausserhalb des Zeitfensters 05:30-08:30"
//   exit 0  "OLVARA Log Batch: alle 5 Pakete in Ordnung"
std::string run_mail_subject(const RunOutcome& outcome);

// The body: the result, the run's times, the failed packages with their
// details, the paths of the overview page, the report, the failure report and
// the run log, then the morning-run check's text (`check_text`, "" when it
// was not written). A success mail is short: the packages in one line each.
// Never a password or login: the texts come from the results and reports.
std::string run_mail_body(const RunOutcome& outcome, const std::filesystem::path& root,
                          const std::string& check_text);

// The one line of a ping's body: "Exitcode 2: 2 von 5 Paketen fehlgeschlagen".
std::string run_summary_line(const RunOutcome& outcome);

// The stored SMTP password for `user` ("" when `user` is empty). Fails with
// RuntimeError when none is stored ("kein SMTP-Passwort gespeichert ..."),
// when the stored one belongs to another user, and with the store's errors
// (on Linux: "Verschluesselte Zugangsdaten werden derzeit nur unter Windows
// unterstuetzt.").
std::string load_smtp_password(const std::filesystem::path& root, const std::string& user,
                               const CredentialProtector& protector);

// The notifications of one run. Construction reads the settings and logs
// each fault ("Benachrichtigung: ..."); a diagnose run reads nothing and
// sends nothing. Only a run of the scheduled task (`scheduled_task`) pings.
class RunNotifier {
 public:
  RunNotifier(const std::filesystem::path& root, bool diagnose, bool scheduled_task);

  // Pings "<address>/start" (a run of the scheduled task).
  void run_started();
  // Pings "<address>" (exit code 0) or "<address>/fail" (a run of the
  // scheduled task), then sends the mail when one is due. The password
  // comes from the credential store (credential_services()).
  void run_ended(const RunOutcome& outcome);

 private:
  std::filesystem::path root_;
  NotificationSettings settings_;
  bool active_ = false;
  bool ping_ = false;  // a ping address is set and the run is the scheduled task's
};

}  // namespace olvara::batch
