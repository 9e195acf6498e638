// Whole runs of the cross-built OlvaraLogBatch.exe under Wine against the demo
// portal and the real (Linux) Chromium, which the batch reaches over its
// DevTools port on 127.0.0.1. The run's root folder is a Windows path with
// blanks and non-ASCII letters inside the test's own Wine prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/notification_settings.hpp"
#include "batch/reports.hpp"
#include "batch/run_loop.hpp"
#include "core/devtools.hpp"
#include "core/json.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/files.hpp"
#include "tests/support/local_http.hpp"
#include "tests/support/mail_text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/smtp_server.hpp"
#include "tools/demo-portal/portal.hpp"

namespace fs = std::filesystem;
using namespace olvara;

namespace {

using olvara::test::contains;
using olvara::test::read_file;

// The run's root as the batch sees it, and where it lies in the prefix.
constexpr const char* kWindowsRoot = "C:\\users\\Jürgen Müller\\OLVARA Logs";

constexpr const char* kCleanScenario = R"({
  "name": "Sauberer Lauf unter Wine",
  "login": {"identity": "max.mustermann", "password": "Demo-Passwort-2024"},
  "login_page": {"prefill": {"delay_ms": 500}},
  "consent_overlay": "first_page",
  "period": {"from": "01.03.2024", "to": "07.03.2024"},
  "packages": [
    {"name": "OLVARA Hosting Basic", "order_number": "41000001", "cid": "61001",
     "domains": ["basic.de"], "log_generated_lines": 40},
    {"name": "OLVARA Mail Business", "order_number": "41000002", "cid": "61002",
     "domains": ["mail.de"], "statistics": false},
    {"name": "OLVARA Shop Müller / Süd: Ä", "order_number": "41000003", "cid": "61003",
     "domains": ["plus.de"], "log_generated_lines": 10}
  ]
})";

// The login page stays empty: only typed credentials get in.
constexpr const char* kLoginNotFilledScenario = R"({
  "name": "Login nicht vorausgefuellt",
  "login": {"identity": "max.mustermann", "password": "Demo-Passwort-2024"},
  "packages": [{"name": "OLVARA Hosting Basic", "order_number": "43000001", "cid": "63001",
                "domains": ["x.de"]}]
})";

class BatchUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = fs::path(OLVARA_WINE_RUN_PREFIX);
    root_ =
        prefix_ / "drive_c" / "users" / platform::path_from_utf8("Jürgen Müller") / "OLVARA Logs";
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Wine reads its command line in the locale's encoding.
    platform::set_env("LC_ALL", "C.UTF-8");
    platform::set_env("OLVARA_WINEPREFIX", prefix_.string());
    // Windows without a display: Wine's null driver (set when the prefix is made).
    platform::set_env("OLVARA_WINE_GRAPHICS", "null");
  }

  // Runs a program under Wine to its end; its exit code.
  int run_under_wine(std::vector<std::string> args) {
    args.insert(args.begin(), OLVARA_WINE_RUN);
    auto run = platform::run_and_capture(args, platform::Seconds(600));
    output_ = run.output;
    return run.exit_code.value_or(-1);  // -1: the time-out ended it
  }

  // Runs the batch under Wine to its end; its exit code.
  int run_batch(int port, const std::string& login_url, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {OLVARA_WINE_RUN,      OLVARA_WIN32_BATCH, "--port",
                                     std::to_string(port), "--root",           windows_root_,
                                     "--login-url",        login_url};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = platform::run_and_capture(args, platform::Seconds(600));
    output_ = run.output;
    return run.exit_code.value_or(-1);  // -1: the time-out ended it
  }

  std::string log_text() const { return read_file(root_ / "olvara_batch_run.log"); }

  // Moves the run's root into nested folders below the usual one until its
  // Windows path is longer than 260 characters.
  void use_root_beyond_260_characters() {
    for (int i = 0; windows_root_.size() <= 260; ++i) {
      const std::string name = "Archiv der Zugriffsprotokolle fuer Pakete " + std::to_string(i);
      windows_root_ += "\\" + name;
      root_ /= name;
    }
  }

  fs::path prefix_;
  fs::path root_;
  std::string windows_root_ = kWindowsRoot;  // root_ as the batch sees it
  std::string output_;
};

TEST_F(BatchUnderWine, CleanRunReusesTheBrowserAndStoresEveryLogByteForByte) {
  demo_portal::DemoPortal portal(demo_portal::parse_scenario(Json::parse(kCleanScenario)));
  portal.start();
  test::Chromium::Options options;
  options.start_url = portal.login_url();
  auto browser = test::Chromium::start(options);
  // Mail after every run to a relay on this machine (no TLS: Wine's Schannel
  // could not prove certificate checks anyway), and the monitor's pings (a
  // run of the daily task: runs by hand do not ping).
  const fs::path peers = test::make_temp_dir("olvara-wine-notify");
  test::SmtpServer relay(peers / "smtp", {});
  test::LocalHttpServer monitor;
  monitor.routes().Post(R"(/ping/abc(/start|/fail)?)",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  monitor.start();
  batch::write_notification_document(root_, {{"smtp_host", "127.0.0.1"},
                                             {"smtp_port", relay.port()},
                                             {"smtp_security", "none"},
                                             {"sender", "logs@example.de"},
                                             {"recipients", Json::array({"it@example.de"})},
                                             {"send_when", "immer"},
                                             {"ping_url", monitor.url("/ping/abc")}});

  ASSERT_EQ(run_batch(browser->port(), portal.login_url(), {"--scheduled-task"}), 0)
      << output_ << log_text();

  const std::string log = log_text();
  auto record = portal.record();
  ASSERT_EQ(record.downloads.size(), 2u) << log;
  const std::vector<std::string> folders = {
      batch::safe_folder_name("OLVARA Hosting Basic [41000001]"),
      batch::safe_folder_name("OLVARA Shop Müller / Süd: Ä [41000003]")};
  for (std::size_t i = 0; i < record.downloads.size(); ++i) {
    EXPECT_EQ(record.downloads[i].answer, "gzip");
    fs::path saved =
        root_ / platform::path_from_utf8(folders[i]) / "access_log_20240301-20240307.gz";
    EXPECT_EQ(read_file(saved), record.downloads[i].body) << platform::path_to_utf8(saved);
    // The traffic statistics of the package: its page beside the log.
    EXPECT_TRUE(
        contains(read_file(root_ / platform::path_from_utf8(folders[i]) / "olvara_statistik.html"),
                 "id=\"chart-besucher\""))
        << folders[i];
  }
  EXPECT_TRUE(contains(log, "] Statistik: 2 neue Zusammenfassung(en), 2 Paketseite(n)")) << log;
  // The run log has the line ends of Windows text files.
  EXPECT_TRUE(contains(log, "] Fertig\r\n")) << log;
  EXPECT_TRUE(contains(log, "] downloaded: OLVARA Hosting Basic [41000001] -> OK\r\n")) << log;

  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["exit_code"], 0);
  EXPECT_EQ(check["health"]["package_count"], 3);
  EXPECT_EQ(check["health"]["used_existing_browser"], true);
  Json report = Json::parse(read_file(root_ / "olvara_batch_report.json"));
  ASSERT_EQ(report.size(), 3u);
  // The report names the files with their Windows paths.
  EXPECT_EQ(report[0]["files"][0],
            std::string(kWindowsRoot) +
                "\\OLVARA Hosting Basic [41000001]\\access_log_20240301-20240307.gz");
  EXPECT_TRUE(fs::exists(root_ / "olvara_batch_report.txt"));
  EXPECT_FALSE(fs::exists(root_ / "olvara_fehlerberichte")) << "a clean run leaves no report";
  EXPECT_TRUE(core::chrome_debug_available(browser->port()))
      << "a browser found at the start stays open";

  // The test may run at any hour: outside 05:30-08:30 a task run's result
  // names its late start.
  const std::string result =
      batch::morning_window_status(check["health"]["started_at"].get<std::string>()).inside
          ? "alle 3 Pakete in Ordnung"
          : "Aufgabenlauf ausserhalb des Zeitfensters 05:30-08:30";
  const auto mails = relay.messages();
  ASSERT_EQ(mails.size(), 1u) << log;
  // A long subject is folded into encoded words.
  EXPECT_EQ(test::decode_header_words(test::mail_header(mails[0].data, "Subject")),
            "OLVARA Log Batch: " + result);
  // The paths in the mail are the Windows paths of the run.
  EXPECT_TRUE(contains(test::mail_body(mails[0].data),
                       std::string(kWindowsRoot) + "\\olvara_archiv_uebersicht.html"))
      << test::mail_body(mails[0].data);
  test::eventually([&] { return monitor.received().size() >= 2; }, 5.0);
  std::vector<std::string> pings;
  for (const auto& call : monitor.received()) pings.push_back(call.target + " " + call.body);
  EXPECT_EQ(pings, (std::vector<std::string>{"/ping/abc/start Lauf gestartet",
                                             "/ping/abc Exitcode 0: " + result}));
  monitor.stop();
  fs::remove_all(peers);
}

// A root beyond 260 characters (a deep profile or synced folder): every file
// of the run is written, listed and read there. Wine's C runtime takes such
// paths too, so this proves the run's own file code in such a root, not the
// limit of a Windows without the long-path setting; that no disk access
// bypasses the platform's long paths is the test disk_access_through_platform.
TEST_F(BatchUnderWine, CleanRunInARootBeyond260Characters) {
  use_root_beyond_260_characters();
  demo_portal::DemoPortal portal(demo_portal::parse_scenario(Json::parse(kCleanScenario)));
  portal.start();
  test::Chromium::Options options;
  options.start_url = portal.login_url();
  auto browser = test::Chromium::start(options);
  // A log stored by an earlier run is seen there and not fetched again.
  const fs::path earlier =
      root_ /
      platform::path_from_utf8(batch::safe_folder_name("OLVARA Shop Müller / Süd: Ä [41000003]")) /
      "access_log_20240301-20240307.gz";
  test::write_file(earlier, "frueher");

  ASSERT_EQ(run_batch(browser->port(), portal.login_url()), 0) << output_ << log_text();

  const std::string log = log_text();
  auto record = portal.record();
  ASSERT_EQ(record.downloads.size(), 1u) << log;
  const fs::path saved =
      root_ / platform::path_from_utf8(batch::safe_folder_name("OLVARA Hosting Basic [41000001]")) /
      "access_log_20240301-20240307.gz";
  EXPECT_EQ(read_file(saved), record.downloads[0].body) << platform::path_to_utf8(saved);
  EXPECT_EQ(read_file(earlier), "frueher");
  EXPECT_TRUE(contains(log, "] Fertig\r\n")) << log;
  Json report = Json::parse(read_file(root_ / "olvara_batch_report.json"));
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0]["files"][0], windows_root_ +
                                       "\\OLVARA Hosting Basic [41000001]"
                                       "\\access_log_20240301-20240307.gz");
  EXPECT_EQ(report[2]["status"], "already_exists");
  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["exit_code"], 0);
  // The run history and the overview page beside the reports.
  EXPECT_TRUE(contains(read_file(root_ / "olvara_batch_history.jsonl"), "41000001")) << log;
  EXPECT_TRUE(contains(read_file(root_ / "olvara_archiv_uebersicht.html"),
                       "OLVARA Hosting Basic [41000001]"))
      << log;
}

// The batch starts the Linux browser itself, through its Z: path. Wine runs
// the Linux program, but hands back a handle of it that can be neither waited
// on nor ended, so the batch closes it through DevTools at the end. The
// browser runs headless: the batch's environment under Wine has no X display
// (scripts/wine-run takes it away), and a visible browser would not start.
TEST_F(BatchUnderWine, BatchStartsTheLinuxBrowserThroughItsZPath) {
  demo_portal::DemoPortal portal(demo_portal::parse_scenario(Json::parse(kCleanScenario)));
  portal.start();
  const int port = test::free_loopback_port();
  const test::ScopedEnv headless("OLVARA_CHROMIUM_HEADLESS", "1");
  // The Linux script as Wine names it: Z: is the Linux root.
  std::string browser = "Z:" + std::string(OLVARA_SOURCE_DIR) + "/tests/wine/chromium-from-wine";
  for (char& c : browser) c = c == '/' ? '\\' : c;

  ASSERT_EQ(run_batch(port, portal.login_url(),
                      {"--chrome-path", browser, "--browser-profile",
                       std::string(kWindowsRoot) + "\\browser-profile-batch"}),
            0)
      << output_ << log_text();

  const std::string log = log_text();
  auto record = portal.record();
  ASSERT_EQ(record.downloads.size(), 2u) << log;
  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["exit_code"], 0);
  EXPECT_EQ(check["health"]["browser_started"], true);
  EXPECT_EQ(check["health"]["used_existing_browser"], false);
  // The browser used the run's fresh profile below the Windows path's folder,
  // and the browser that the run started is closed at its end.
  bool profile_used = false;
  for (const auto& run : fs::directory_iterator(root_ / "browser-profile-batch-runs")) {
    profile_used = profile_used || fs::is_directory(run.path() / "Default");
  }
  EXPECT_TRUE(profile_used) << log;
  EXPECT_TRUE(test::eventually([port] { return !core::chrome_debug_available(port); }, 20.0))
      << log;
}

TEST_F(BatchUnderWine, ScheduledRunWithARejectedStoredLoginEndsWithItsReports) {
  demo_portal::DemoPortal portal(demo_portal::parse_scenario(Json::parse(kLoginNotFilledScenario)));
  portal.start();
  test::Chromium::Options options;
  options.start_url = portal.login_url();
  auto browser = test::Chromium::start(options);
  // A stored login that the portal no longer accepts, encrypted through the
  // data-protection API of the prefix's user.
  ASSERT_EQ(run_under_wine({OLVARA_WIN32_BATCH_HELPER, "store-credentials", kWindowsRoot,
                            "max.mustermann", "nicht-mehr-gueltig"}),
            0)
      << output_;
  ASSERT_TRUE(fs::exists(root_ / "olvara_login_credentials.dpapi.json"));

  // After the refusal the batch asks through its credential window, which
  // nobody answers: it closes itself after its (shortened) time limit.
  EXPECT_EQ(run_under_wine({OLVARA_WIN32_BATCH_HELPER, "run", "3", "--port",
                            std::to_string(browser->port()), "--root", kWindowsRoot, "--login-url",
                            portal.login_url(), "--scheduled-task"}),
            1)
      << output_;

  const std::string log = log_text();
  auto logins = portal.record().logins;
  ASSERT_FALSE(logins.empty()) << log;
  EXPECT_EQ(logins[0].identity, "max.mustermann");
  EXPECT_FALSE(logins[0].accepted);
  EXPECT_TRUE(contains(log, "ohne Eingabe geschlossen (Zeitlimit fuer Aufgabenlaeufe)")) << log;
  EXPECT_FALSE(contains(log, "nicht-mehr-gueltig")) << "the password never reaches the log";
  Json report = Json::parse(read_file(root_ / "olvara_batch_report.json"));
  ASSERT_EQ(report.size(), 1u) << report.dump(2);
  EXPECT_EQ(report[0]["package"], "OLVARA Login / Startphase");
  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["exit_code"], 1);
  EXPECT_TRUE(fs::exists(root_ / "olvara_batch_report.txt"));
  ASSERT_TRUE(fs::is_directory(root_ / "olvara_fehlerberichte")) << log;
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "olvara_fehlerberichte")) {
    ++folders;
    EXPECT_TRUE(contains(read_file(entry.path() / "index.html"), "OLVARA Log Batch abgebrochen"));
  }
  EXPECT_EQ(folders, 1u);
}

}  // namespace
