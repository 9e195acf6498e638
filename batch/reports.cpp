/*
 * Turns the outcome of a batch run into two pairs of files, each a JSON document and a German text
 * for reading. Package results go straight into the batch report, and a run that failed early
 * takes the same path with one made-up result. The run check instead combines the recorded facts
 * of RUN_HEALTH with the exit code and the result statuses: build_run_checks makes the entries,
 * run_check_overall reduces them to one word, and write_run_check writes both files. File errors
 * of the batch report reach the caller, while the run check logs them and returns an empty status.
 */
#include "batch/reports.hpp"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "batch/archive_overview_page.hpp"
#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "core/atomic_file.hpp"
#include "core/cli.hpp"
#include "core/error.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

// Changes only the bytes a to z, whatever the locale, so the bytes of UTF-8 characters pass
// through untouched: "already_exists" becomes "ALREADY_EXISTS".
std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "YYYY-MM-DDTHH:MM[:SS[.fff]]" (a blank instead of "T" too); nothing when unreadable.
std::optional<core::LocalTime> parse_iso_local(std::string_view text) {
  std::string t = core::text::trim(text);
  // Reads exactly len digits at pos; a sign, a blank or a text that ends too early gives nothing.
  // The callers ask for at most four digits, so v cannot overflow.
  auto number = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  // The length test must stand first: it makes the fixed positions up to 15 valid for the index
  // checks after it.
  if (t.size() < 16 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') ||
      t[13] != ':') {
    return std::nullopt;
  }
  auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2);
  // Starts as 0, not as nothing, so that a time without seconds such as "2024-05-01T06:00" passes
  // the check for missing parts below.
  std::optional<int> s = 0;
  if (t.size() > 16) {
    if (t[16] != ':') return std::nullopt;
    s = number(17, 2);
    // What follows the dot is not read, so fractions are dropped. A zone directly after the
    // seconds, as in "06:00:00+02:00", makes the whole text unreadable.
    if (t.size() > 19 && t[19] != '.') return std::nullopt;
  }
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 59)
    return std::nullopt;
  return core::LocalTime{*y, *mo, *d, *h, *mi, *s};
}

// The alternatives are tested in turn, so std::get can only meet a string at the end and does not
// throw. A missing key is false, and a text is true as soon as it is not empty.
bool health_flag(const std::optional<HealthValue>& value) {
  if (!value) return false;
  if (auto* b = std::get_if<bool>(&*value)) return *b;
  if (auto* n = std::get_if<std::int64_t>(&*value)) return *n != 0;
  return !std::get<std::string>(*value).empty();
}

std::int64_t health_number(const std::optional<HealthValue>& value) {
  if (!value) return 0;
  if (auto* b = std::get_if<bool>(&*value)) return *b ? 1 : 0;
  if (auto* n = std::get_if<std::int64_t>(&*value)) return *n;
  // A text that is no whole number counts as 0, the same as a missing key.
  return core::parse_whole_number(std::get<std::string>(*value)).value_or(0);
}

std::string health_text(const std::optional<HealthValue>& value) {
  if (!value) return {};
  if (auto* s = std::get_if<std::string>(&*value)) return *s;
  if (auto* b = std::get_if<bool>(&*value)) return *b ? "True" : "False";
  return std::to_string(std::get<std::int64_t>(*value));
}

// A linear search that returns a copy of the value. Nothing stands for a missing key, which the
// three health_ helpers turn into false, 0 or an empty text.
std::optional<HealthValue> lookup(const std::vector<std::pair<std::string, HealthValue>>& health,
                                  const std::string& key) {
  for (const auto& [k, v] : health) {
    if (k == key) return v;
  }
  return std::nullopt;
}

bool contains(std::initializer_list<std::string_view> set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

void write_batch_report(const fs::path& root, const std::vector<PackageResult>& results) {
  Json list = Json::array();
  for (const auto& r : results) {
    Json files = Json::array();
    // A result without a file list gets an empty array, so readers of the JSON find "files" in
    // each entry.
    if (r.files) {
      for (const auto& f : *r.files) files.push_back(f);
    }
    list.push_back(Json{{"package", r.package},
                        {"order_number", r.order_number},
                        {"folder", r.folder},
                        {"status", r.status},
                        {"detail", r.detail},
                        {"files", files}});
  }
  // Written before the text report; if this throws, the old text report stays as it was.
  core::write_file_atomically(root / BATCH_REPORT_JSON_NAME,
                              core::format_json(list, core::NonAscii::Escape));

  std::vector<std::string> lines = {"OLVARA Log Batch Report", core::readable_local(core::now()),
                                    ""};
  for (const auto& r : results) {
    lines.push_back(status_line(r.status, r.package));
    lines.push_back("  Ordner: " + r.folder);
    if (!r.detail.empty()) lines.push_back("  Detail: " + r.detail);
    if (r.files) {
      for (const auto& f : *r.files) lines.push_back("  Datei: " + f);
    }
    // The empty line separates two results. After the last one it makes the file end with a line
    // end, because join_lines adds none itself: {"a", "b", ""} becomes "a", LF, "b", LF.
    lines.emplace_back();
  }
  core::write_file_atomically(root / BATCH_REPORT_TXT_NAME, join_lines(lines));
}

}  // namespace

std::string status_line(const std::string& status, const std::string& name) {
  return upper_ascii(status) + ": " + name;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

void write_reports(const fs::path& root, const std::vector<PackageResult>& results) {
  write_batch_report(root, results);
}

void write_startup_error_report(const fs::path& root, const std::exception& error) {
  PackageResult result;
  result.package = std::string(STARTUP_PACKAGE_LABEL);
  result.folder = platform::path_to_utf8(root);
  result.status = "error";
  result.detail = error_text(error);
  // An empty list and no list come out alike: an empty array in the JSON and no "Datei" line in
  // the text.
  result.files = std::vector<std::string>{};
  write_reports(root, {result});
}

MorningWindow morning_window_status(std::string_view started_at) {
  core::LocalTime t = parse_iso_local(started_at).value_or(core::to_local(core::now()));
  // Minutes since midnight, so the window is 330 to 510. Seconds are dropped: 08:30:59 gives 510
  // and is inside, 08:31:00 gives 511 and is outside.
  int minutes = t.hour * 60 + t.minute;
  return {minutes >= 5 * 60 + 30 && minutes <= 8 * 60 + 30, core::readable_local(t)};
}

void add_run_check(std::vector<RunCheckEntry>& checks, std::string name, std::string status,
                   std::string detail) {
  checks.push_back({std::move(name), std::move(status), std::move(detail)});
}

// An "info" entry does not count, so a manual run can still be "ok"; so is an empty list.
std::string run_check_overall(const std::vector<RunCheckEntry>& checks) {
  auto has = [&](std::string_view s) {
    return std::any_of(checks.begin(), checks.end(), [&](const auto& c) { return c.status == s; });
  };
  if (has("error")) return "error";
  if (has("warning")) return "warning";
  return "ok";
}

std::vector<RunCheckEntry> build_run_checks(bool scheduled_task, int exit_code,
                                            const std::vector<std::string>& statuses,
                                            std::string_view fatal_detail) {
  // All lookups below use this one copy, so a write by another thread cannot make two entries
  // contradict each other.
  const auto health = RUN_HEALTH.snapshot();
  // A key that is not in the record reads as false, 0 or empty without any error, so the names
  // used here must match those that are set elsewhere.
  auto flag = [&](const char* key) { return health_flag(lookup(health, key)); };
  auto number = [&](const char* key) { return health_number(lookup(health, key)); };
  auto text = [&](const char* key) { return health_text(lookup(health, key)); };
  std::vector<RunCheckEntry> checks;

  if (scheduled_task) {
    add_run_check(checks, "Geplanter Aufgabenlauf", "ok",
                  "Der Batch wurde vom Aufgaben-Wrapper mit --scheduled-task gestartet.");
    // Without a recorded start the text is empty, and the window is judged by the current time.
    MorningWindow window = morning_window_status(text("started_at"));
    if (window.inside) {
      add_run_check(checks, "Morgen-Zeitfenster", "ok",
                    "Startzeit " + window.started + " liegt im Prueffenster 05:30-08:30.");
    } else {
      add_run_check(
          checks, "Morgen-Zeitfenster", "warning",
          "Startzeit " + window.started +
              " liegt ausserhalb 05:30-08:30; StartWhenAvailable oder manueller Start moeglich.");
    }
  } else {
    add_run_check(checks, "Geplanter Aufgabenlauf", "info",
                  "Manueller Lauf; Morgen-Zeitfenster wird nicht bewertet.");
  }

  std::string label = text("browser_profile_label");
  std::string path = text("browser_profile_path");
  // The first flag that is set decides: a fresh profile wins over an existing browser, and that
  // over a browser merely started. Only the first case is "ok"; none of them is an "error".
  if (flag("fresh_batch_profile_used")) {
    add_run_check(checks, "Frisches Batch-Profil", "ok", "Verwendet: " + label + " (" + path + ")");
  } else if (flag("used_existing_browser")) {
    add_run_check(
        checks, "Frisches Batch-Profil", "warning",
        "Ein bereits laufender Debug-Browser wurde verwendet; fuer den echten Aufgabenlauf "
        "soll normalerweise ein frisches Tagesprofil starten.");
  } else if (flag("browser_started")) {
    add_run_check(checks, "Frisches Batch-Profil", "warning",
                  "Gestartet mit " + (label.empty() ? std::string("unbekanntem Profil") : label) +
                      " (" + (path.empty() ? std::string("kein Pfad protokolliert") : path) + ").");
  } else {
    add_run_check(checks, "Frisches Batch-Profil", "warning",
                  "Kein selbst gestarteter Steuerbrowser protokolliert.");
  }

  // The confirmed state is tested before the attempt, so a successful maximization is not reported
  // as a mere try.
  if (flag("window_maximized")) {
    add_run_check(checks, "Browser maximiert", "ok",
                  "Browserfenster wurde per Chrome DevTools maximiert.");
  } else if (flag("window_maximize_attempted")) {
    add_run_check(checks, "Browser maximiert", "warning",
                  "Maximierung wurde versucht, aber nicht bestaetigt.");
  } else {
    add_run_check(checks, "Browser maximiert", "warning", "Keine Maximierung protokolliert.");
  }

  std::int64_t package_count = number("package_count");
  if (package_count > 0) {
    add_run_check(checks, "Paketliste erkannt", "ok",
                  std::to_string(package_count) + " Paket(e) erkannt.");
  } else {
    // A missing package list is an error only if the run itself failed; with exit code 0 it stays
    // a warning.
    add_run_check(checks, "Paketliste erkannt", exit_code != 0 ? "error" : "warning",
                  "Keine Paketliste protokolliert.");
  }

  // True for an empty list too, so a run with exit code 0 and no results is "ok" here; the package
  // list check above is the one that warns when no packages were recorded.
  bool all_accepted = std::all_of(statuses.begin(), statuses.end(), [](const std::string& s) {
    return contains({"ok", "downloaded", "no_statistics", "already_exists"}, s);
  });
  // Both conditions are needed: an unaccepted status is an error even with exit code 0. When both
  // hold, fatal_detail is ignored.
  if (exit_code == 0 && all_accepted) {
    add_run_check(checks, "Paket-Ergebnisse", "ok",
                  "Alle Paket-Ergebnisse sind erfolgreich oder nachvollziehbar.");
  } else if (!fatal_detail.empty()) {
    // Only the first line goes into the entry, cut by code points so that no UTF-8 character is
    // split. A detail of blanks alone gets past the empty test above, hence the guard before
    // front().
    auto lines = core::text::split_lines(core::text::trim(fatal_detail));
    std::string first = lines.empty() ? std::string() : lines.front();
    add_run_check(checks, "Paket-Ergebnisse", "error", core::text::left_code_points(first, 240));
  } else {
    // Reached without a fatal detail. Exit code 1 with the statuses ok and error gives "Exitcode
    // 1; Statusliste: ok, error".
    std::string joined;
    for (const auto& s : statuses) joined += (joined.empty() ? "" : ", ") + s;
    add_run_check(checks, "Paket-Ergebnisse", "error",
                  "Exitcode " + std::to_string(exit_code) +
                      "; Statusliste: " + (joined.empty() ? std::string("keine") : joined));
  }

  // "no_statistics" is accepted above but missing here, since such a package does not count as a
  // download: a run with only that status needs no download form and gets "ok".
  bool reached = std::any_of(statuses.begin(), statuses.end(), [](const std::string& s) {
    return contains({"ok", "downloaded", "already_exists"}, s);
  });
  if (!reached) {
    add_run_check(
        checks, "Logfiles/Download erreicht", "ok",
        "Kein Downloadformular erforderlich, weil keine Download-Pakete verarbeitet wurden.");
  } else if (number("download_page_ready_count") > 0 && number("logfiles_click_count") > 0) {
    add_run_check(checks, "Logfiles/Download erreicht", "ok",
                  "Logfiles-Link und Downloadformular wurden erreicht.");
  } else {
    add_run_check(checks, "Logfiles/Download erreicht", "warning",
                  "Pakete waren erfolgreich, aber Logfiles-/Downloadzaehler sind unvollstaendig.");
  }
  return checks;
}

std::string write_run_check(const fs::path& root, bool scheduled_task, bool diagnose, int exit_code,
                            const std::vector<std::string>& statuses,
                            std::string_view fatal_detail) {
  std::vector<RunCheckEntry> checks =
      build_run_checks(scheduled_task, exit_code, statuses, fatal_detail);
  std::string overall = run_check_overall(checks);
  // Taken once, so that both files carry the same time.
  std::string created_at = core::iso_local(core::now());
  std::string mode = diagnose ? "diagnose" : "download";

  Json check_list = Json::array();
  for (const auto& c : checks) {
    check_list.push_back(Json{{"name", c.name}, {"status", c.status}, {"detail", c.detail}});
  }
  Json document =
      Json{{"name", "OLVARA Morgenlauf-Pruefung"}, {"created_at", created_at}, {"mode", mode},
           {"scheduled_task", scheduled_task},     {"exit_code", exit_code},   {"overall", overall},
           {"health", RUN_HEALTH.to_json()},       {"checks", check_list}};

  std::string text = "OLVARA Morgenlauf-Pruefung\nErzeugt: " + created_at + "\nModus: " + mode +
                     "\nGeplanter Lauf: " + (scheduled_task ? "ja" : "nein") +
                     "\nExitcode: " + std::to_string(exit_code) +
                     "\nGesamtstatus: " + upper_ascii(overall) + "\n\n";
  for (const auto& c : checks) text += status_line(c.status, c.name) + "\n  " + c.detail + "\n";
  if (!diagnose) {
    // The page written after the download run shows the whole archive.
    text += "Archivuebersicht aller Pakete und Luecken: " +
            platform::path_to_utf8(root / ARCHIVE_OVERVIEW_FILE_NAME) + "\n";
  }

  fs::path text_path = root / RUN_CHECK_TXT_NAME;
  // Both contents are complete before the first write. If the second write fails, the JSON file is
  // already the new one while the text file is not, and the caller still gets the empty status.
  // Only OsError is caught; other exceptions pass through.
  try {
    core::write_file_atomically(root / RUN_CHECK_JSON_NAME,
                                core::format_json(document, core::NonAscii::Keep));
    core::write_file_atomically(text_path, text);
  } catch (const OsError& e) {
    log(std::string("Morgenlauf-Pruefung konnte nicht geschrieben werden: ") + e.what());
    return {};
  }
  log("Morgenlauf-Pruefung: " + overall + " (" + platform::path_to_utf8(text_path) + ")");
  // Never empty, as run_check_overall returns one of three words; callers can therefore tell
  // success from the failed write above.
  return overall;
}

}  // namespace olvara::batch
