/*
 * Checks the batch report and the run check that are written into a folder, comparing whole files
 * where the layout matters, and the rules that turn recorded health values into check results.
 * Values go in through health_set, build_run_checks judges them together with the exit code and
 * the package statuses, and run_check_overall reduces the entries to one status. The clock,
 * RUN_HEALTH, LOG_PATH and CONSOLE_OUTPUT are shared by the whole process, so the fixture sets
 * them before each test. Health values must be recorded before the checks are built or written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "batch/reports.hpp"
#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/system.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixed_time.hpp"

namespace fs = std::filesystem;
using namespace olvara::batch;

namespace {

using olvara::test::read_file;

using olvara::test::fixed_time;

using olvara::test::EOL;

// Owns a temporary folder named after the process id, so test processes running side by side do
// not share files. SetUp only clears the path and does not create the folder; a test that needs it
// beforehand must create it.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pins the time to 2026-12-15 06:05:09, which the expected files contain literally.
    olvara::core::set_clock([] { return fixed_time(); });
    RUN_HEALTH.reset();
    root_ = fs::temp_directory_path() /
            ("olvara-reports-" + std::to_string(olvara::platform::current_process_id()));
    fs::remove_all(root_);
    // Sends the log into the test folder, where tests read it back and TearDown removes it.
    LOG_PATH = root_ / "run.log";
    CONSOLE_OUTPUT = false;
  }
  // Puts the shared settings back before the folder goes, so LOG_PATH no longer points into it.
  // RUN_HEALTH keeps its values until the next SetUp resets it.
  void TearDown() override {
    olvara::core::set_clock({});
    LOG_PATH.clear();
    CONSOLE_OUTPUT = true;
    fs::remove_all(root_);
  }
  fs::path root_;
};

// Joins status and detail so that one comparison covers both. The first entry of that name counts;
// "missing" lets a table row demand that a check is absent.
std::string check_status(const std::vector<RunCheckEntry>& checks, const std::string& name) {
  for (const auto& c : checks) {
    if (c.name == name) return c.status + "|" + c.detail;
  }
  return "missing";
}

}  // namespace

TEST_F(Reports, BatchReportFilesAreExact) {
  std::vector<PackageResult> results = {
      {"OLVARA Grün [12345]", "12345", "C:\\Logs\\OLVARA Grün [12345]", "downloaded", "OK",
       std::vector<std::string>{"C:\\Logs\\OLVARA Grün [12345]\\a 😀.gz"}},
      {"OLVARA Zwei", "", "C:\\Logs", "error", "", std::vector<std::string>{}},
  };
  write_reports(root_, results);
  EXPECT_EQ(read_file(root_ / "olvara_batch_report.json"),
            R"([
  {
    "package": "OLVARA Gr\u00fcn [12345]",
    "order_number": "12345",
    "folder": "C:\\Logs\\OLVARA Gr\u00fcn [12345]",
    "status": "downloaded",
    "detail": "OK",
    "files": [
      "C:\\Logs\\OLVARA Gr\u00fcn [12345]\\a \ud83d\ude00.gz"
    ]
  },
  {
    "package": "OLVARA Zwei",
    "order_number": "",
    "folder": "C:\\Logs",
    "status": "error",
    "detail": "",
    "files": []
  }
])");
  EXPECT_EQ(
      read_file(root_ / "olvara_batch_report.txt"),
      "OLVARA Log Batch Report\n2026-12-15 06:05:09\n\n"
      "DOWNLOADED: OLVARA Grün [12345]\n  Ordner: C:\\Logs\\OLVARA Grün [12345]\n  Detail: OK\n"
      "  Datei: C:\\Logs\\OLVARA Grün [12345]\\a 😀.gz\n\n"
      "ERROR: OLVARA Zwei\n  Ordner: C:\\Logs\n");

  // Writing again replaces both files. Without results the JSON is an empty array and the text
  // ends after the time.
  write_reports(root_, {});
  EXPECT_EQ(read_file(root_ / "olvara_batch_report.json"), "[]");
  EXPECT_EQ(read_file(root_ / "olvara_batch_report.txt"),
            "OLVARA Log Batch Report\n2026-12-15 06:05:09\n");
}

// A failure before any package was handled is reported as one entry under a fixed package name.
// The message becomes the detail; an empty one is replaced by the error's type and quoted text, so
// the detail is not blank.
TEST_F(Reports, StartupErrorReport) {
  write_startup_error_report(root_, olvara::TimeoutError("login page did not load"));
  std::string json = read_file(root_ / "olvara_batch_report.json");
  EXPECT_NE(json.find("\"package\": \"OLVARA Login / Startphase\""), std::string::npos);
  EXPECT_NE(json.find("\"detail\": \"login page did not load\""), std::string::npos);
  write_startup_error_report(root_, olvara::ValueError(""));
  EXPECT_NE(read_file(root_ / "olvara_batch_report.json").find("\"detail\": \"ValueError('')\""),
            std::string::npos);
}

// The window runs from 05:30 to 08:30 and is judged by the minute: 08:30:59 is still inside,
// 08:31:00 is not. A blank may replace the "T" and the seconds may be absent.
TEST_F(Reports, MorningWindowBoundaries) {
  struct Case {
    const char* started;
    bool inside;
  } cases[] = {
      {"2026-12-15T05:29:59", false}, {"2026-12-15T05:30:00", true}, {"2026-12-15T08:30:59", true},
      {"2026-12-15T08:31:00", false}, {"2026-12-15T07:00:00", true}, {"2026-12-15 06:00", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(morning_window_status(c.started).inside, c.inside) << c.started;
  EXPECT_EQ(morning_window_status("2026-12-15T05:29:59").started, "2026-12-15 05:29:59");
  // Unreadable start: the (fixed) current time 06:05:09 stands in.
  EXPECT_EQ(morning_window_status("gestern").started, "2026-12-15 06:05:09");
  // An empty start also falls back to the current time, and 06:05:09 lies inside the window.
  EXPECT_TRUE(morning_window_status("").inside);
}

TEST_F(Reports, CheckEntriesFollowRunHealth) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, HealthValue>> health;
    // When false, the task check is "info" and there is no window check; when true, started_at is
    // judged.
    bool scheduled;
    // Also affects a missing package list: a warning in the run with 0, an error in the aborted
    // run with 1.
    int exit_code;
    std::vector<std::string> statuses;
    // Only the first line is used, cut to 240 characters. "RuntimeError: " takes 14 of them, which
    // leaves 226 for the x's.
    std::string fatal;
    std::vector<std::pair<std::string, std::string>> expected;  // name -> "status|detail"
    // The worst status decides: an error outranks a warning, and a warning outranks "ok".
    std::string overall;
  } cases[] = {
      {"clean scheduled run",
       {{"started_at", std::string("2026-12-15T06:00:00")},
        {"fresh_batch_profile_used", true},
        {"browser_profile_label", std::string("frisches Tagesprofil")},
        {"browser_profile_path", std::string("C:\\P")},
        {"window_maximized", true},
        {"package_count", std::int64_t{2}},
        {"logfiles_click_count", std::int64_t{2}},
        {"download_page_ready_count", std::int64_t{2}}},
       true,
       0,
       {"downloaded", "already_exists"},
       "",
       {{"Geplanter Aufgabenlauf",
         "ok|Der Batch wurde vom Aufgaben-Wrapper mit --scheduled-task gestartet."},
        {"Morgen-Zeitfenster",
         "ok|Startzeit 2026-12-15 06:00:00 liegt im Prueffenster 05:30-08:30."},
        {"Frisches Batch-Profil", "ok|Verwendet: frisches Tagesprofil (C:\\P)"},
        {"Browser maximiert", "ok|Browserfenster wurde per Chrome DevTools maximiert."},
        {"Paketliste erkannt", "ok|2 Paket(e) erkannt."},
        {"Paket-Ergebnisse", "ok|Alle Paket-Ergebnisse sind erfolgreich oder nachvollziehbar."},
        {"Logfiles/Download erreicht", "ok|Logfiles-Link und Downloadformular wurden erreicht."}},
       "ok"},
      {"manual run without packages",
       {},
       false,
       0,
       {},
       "",
       {{"Geplanter Aufgabenlauf", "info|Manueller Lauf; Morgen-Zeitfenster wird nicht bewertet."},
        {"Morgen-Zeitfenster", "missing"},
        {"Frisches Batch-Profil", "warning|Kein selbst gestarteter Steuerbrowser protokolliert."},
        {"Browser maximiert", "warning|Keine Maximierung protokolliert."},
        {"Paketliste erkannt", "warning|Keine Paketliste protokolliert."},
        {"Paket-Ergebnisse", "ok|Alle Paket-Ergebnisse sind erfolgreich oder nachvollziehbar."},
        {"Logfiles/Download erreicht",
         "ok|Kein Downloadformular erforderlich, weil keine Download-Pakete verarbeitet wurden."}},
       "warning"},
      {"late scheduled run, reused browser, some errors",
       {{"started_at", std::string("2026-12-15T08:31:00")},
        {"used_existing_browser", true},
        {"window_maximize_attempted", true},
        {"package_count", std::int64_t{2}},
        {"logfiles_click_count", std::int64_t{1}}},
       true,
       2,
       {"downloaded", "error"},
       "",
       {{"Morgen-Zeitfenster",
         "warning|Startzeit 2026-12-15 08:31:00 liegt ausserhalb 05:30-08:30; StartWhenAvailable "
         "oder manueller "
         "Start moeglich."},
        {"Frisches Batch-Profil",
         "warning|Ein bereits laufender Debug-Browser wurde verwendet; fuer den echten "
         "Aufgabenlauf soll "
         "normalerweise ein frisches Tagesprofil starten."},
        {"Browser maximiert", "warning|Maximierung wurde versucht, aber nicht bestaetigt."},
        {"Paket-Ergebnisse", "error|Exitcode 2; Statusliste: downloaded, error"},
        {"Logfiles/Download erreicht",
         "warning|Pakete waren erfolgreich, aber Logfiles-/Downloadzaehler sind unvollstaendig."}},
       "error"},
      {"aborted run",
       {{"browser_started", true}},
       false,
       1,
       {},
       "RuntimeError: " + std::string(300, 'x') + "\nzweite Zeile",
       {{"Frisches Batch-Profil",
         "warning|Gestartet mit unbekanntem Profil (kein Pfad protokolliert)."},
        {"Paketliste erkannt", "error|Keine Paketliste protokolliert."},
        {"Paket-Ergebnisse", "error|RuntimeError: " + std::string(240 - 14, 'x')}},
       "error"},
  };
  for (const auto& c : cases) {
    // The cases share one RUN_HEALTH. Without the reset, window_maximized from the first case
    // would turn the second case's warning into "ok".
    RUN_HEALTH.reset();
    for (const auto& [k, v] : c.health) health_set(k, v);
    auto checks = build_run_checks(c.scheduled, c.exit_code, c.statuses, c.fatal);
    // Compares only the checks a case names; others may be present without being tested.
    for (const auto& [name, expected] : c.expected) {
      EXPECT_EQ(check_status(checks, name), expected) << c.what << ": " << name;
    }
    EXPECT_EQ(run_check_overall(checks), c.overall) << c.what;
  }
}

// Unlike the batch report, this JSON keeps "ü" unescaped. Health values that were not set appear
// with their defaults, false, 0 or an empty string.
TEST_F(Reports, RunCheckFilesAreExact) {
  RUN_HEALTH.reset();
  health_set("started_at", std::string("2026-12-15T06:00:00"));
  health_set("browser_profile_label", std::string("Profil Grün"));
  health_set("debug_port", std::int64_t{9223});
  // The first flag is the scheduled run, the second selects diagnose mode; both are bool, so
  // swapping them would still compile. "no_statistics" counts as an acceptable result that needs
  // no download form, so the overall warning comes from the browser and package list checks.
  write_run_check(root_, false, true, 0, {"no_statistics"}, "");
  EXPECT_EQ(read_file(root_ / "olvara_morgenlauf_pruefung.json"), R"({
  "name": "OLVARA Morgenlauf-Pruefung",
  "created_at": "2026-12-15T06:05:09",
  "mode": "diagnose",
  "scheduled_task": false,
  "exit_code": 0,
  "overall": "warning",
  "health": {
    "started_at": "2026-12-15T06:00:00",
    "browser_started": false,
    "used_existing_browser": false,
    "browser_profile_label": "Profil Grün",
    "browser_profile_path": "",
    "fresh_batch_profile_used": false,
    "window_maximize_attempted": false,
    "window_maximized": false,
    "logfiles_click_count": 0,
    "download_page_ready_count": 0,
    "download_form_count": 0,
    "package_count": 0,
    "debug_port": 9223
  },
  "checks": [
    {
      "name": "Geplanter Aufgabenlauf",
      "status": "info",
      "detail": "Manueller Lauf; Morgen-Zeitfenster wird nicht bewertet."
    },
    {
      "name": "Frisches Batch-Profil",
      "status": "warning",
      "detail": "Kein selbst gestarteter Steuerbrowser protokolliert."
    },
    {
      "name": "Browser maximiert",
      "status": "warning",
      "detail": "Keine Maximierung protokolliert."
    },
    {
      "name": "Paketliste erkannt",
      "status": "warning",
      "detail": "Keine Paketliste protokolliert."
    },
    {
      "name": "Paket-Ergebnisse",
      "status": "ok",
      "detail": "Alle Paket-Ergebnisse sind erfolgreich oder nachvollziehbar."
    },
    {
      "name": "Logfiles/Download erreicht",
      "status": "ok",
      "detail": "Kein Downloadformular erforderlich, weil keine Download-Pakete verarbeitet wurden."
    }
  ]
})");
  EXPECT_EQ(
      read_file(root_ / "olvara_morgenlauf_pruefung.txt"),
      "OLVARA Morgenlauf-Pruefung\nErzeugt: 2026-12-15T06:05:09\nModus: diagnose\nGeplanter Lauf: "
      "nein\n"
      "Exitcode: 0\nGesamtstatus: WARNING\n\n"
      "INFO: Geplanter Aufgabenlauf\n  Manueller Lauf; Morgen-Zeitfenster wird nicht bewertet.\n"
      "WARNING: Frisches Batch-Profil\n  Kein selbst gestarteter Steuerbrowser protokolliert.\n"
      "WARNING: Browser maximiert\n  Keine Maximierung protokolliert.\n"
      "WARNING: Paketliste erkannt\n  Keine Paketliste protokolliert.\n"
      "OK: Paket-Ergebnisse\n  Alle Paket-Ergebnisse sind erfolgreich oder nachvollziehbar.\n"
      "OK: Logfiles/Download erreicht\n  Kein Downloadformular erforderlich, weil keine "
      "Download-Pakete "
      "verarbeitet wurden.\n");
  // The search starts at the bracket, leaving the text before it open, and ends with EOL to show
  // that nothing follows the path.
  EXPECT_NE(
      read_file(LOG_PATH).find(
          "] Morgenlauf-Pruefung: warning (" +
          olvara::platform::path_to_utf8(root_ / "olvara_morgenlauf_pruefung.txt") + ")" + EOL),
      std::string::npos);
}

// A failed write must not throw out of write_run_check; it only leaves a line in the log.
TEST_F(Reports, RunCheckWriteFailureIsLogged) {
  fs::create_directories(root_);
  // A regular file stands where the folder should be, so no report can be created below it. The
  // temporary stream closes at the end of the statement, and the log beside it stays writable.
  std::ofstream(root_ / "file") << "x";
  write_run_check(root_ / "file", false, false, 1, {}, "boom");
  // The text after the colon depends on the system's error message and is left open.
  EXPECT_NE(read_file(LOG_PATH).find("Morgenlauf-Pruefung konnte nicht geschrieben werden: "),
            std::string::npos);
}

TEST_F(Reports, DownloadRunCheckTextNamesTheArchiveOverviewLast) {
  RUN_HEALTH.reset();
  // The return value is the overall status. It is a warning here because a package was downloaded
  // while no browser, package list or counters were recorded.
  EXPECT_EQ(write_run_check(root_, false, false, 0, {"downloaded"}, ""), "warning");
  const std::string text = read_file(root_ / "olvara_morgenlauf_pruefung.txt");
  const std::string last_line = "Archivuebersicht aller Pakete und Luecken: " +
                                (root_ / "olvara_archiv_uebersicht.html").string() + "\n";
  // Must come first: with a shorter text the unsigned subtraction below would wrap and substr
  // would throw.
  ASSERT_GE(text.size(), last_line.size());
  EXPECT_EQ(text.substr(text.size() - last_line.size()), last_line) << text;
  // The first occurrence is also the last line, so the overview is named just once.
  EXPECT_EQ(text.find("Archivuebersicht"), text.size() - last_line.size()) << "one line";
  EXPECT_EQ(read_file(root_ / "olvara_morgenlauf_pruefung.json").find("uebersicht"),
            std::string::npos)
      << "the JSON stays as it was";
}
