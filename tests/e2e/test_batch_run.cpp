// Whole batch runs against the demo portal with a real Chromium (visible
// under the test's X display when there is one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "batch/credential_prompt.hpp"
#include "batch/credentials.hpp"
#include "batch/entry.hpp"
#include "batch/failure_capture.hpp"
#include "batch/login.hpp"
#include "batch/notification_settings.hpp"
#include "batch/run_health.hpp"
#include "batch/run_history.hpp"
#include "batch/run_log.hpp"
#include "batch/run_loop.hpp"
#include "core/devtools.hpp"
#include "core/json.hpp"
#include "platform/system.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/fake_credentials.hpp"
#include "tests/support/files.hpp"
#include "tests/support/local_http.hpp"
#include "tests/support/mail_text.hpp"
#include "tests/support/smtp_server.hpp"
#include "tools/demo-portal/portal.hpp"

namespace fs = std::filesystem;
using namespace olvara;
using namespace olvara::batch;

namespace {

using olvara::test::contains;
using olvara::test::read_file;

// Sends this process's standard output and error (file descriptors 1 and 2,
// which a started child would share) into a file until the end of the scope.
class ConsoleCapture {
 public:
  // Saves duplicates of both descriptors before they are redirected, as the destructor needs them
  // to bring the console back. Working on descriptors and not on the C streams is what makes the
  // output of started processes land in the file too.
  explicit ConsoleCapture(const fs::path& file) {
    // Text still buffered belongs to the old console; without the flush it would be written to the
    // file later.
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    // The close-on-exec flag applies to this descriptor alone. The copies that dup2 puts at 1 and
    // 2 do not carry it, so a started child still inherits those. The file is emptied on opening.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // Flushes while 1 and 2 still point to the file, so that the last buffered text is captured, and
  // only then puts the saved descriptors back.
  ~ConsoleCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
  }

 private:
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// Runs the batch inside the test process, so that its global settings and services can be replaced
// here. A test builds a portal from a scenario, may call notify and place files in the root
// folder, and then calls run_batch; the checks read what the run left under root_ and what the
// portal, the mail server and the monitor recorded. SetUp and TearDown have to undo each other,
// because the globals outlive a test.
class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir("olvara-batch-e2e");
    // Settings files of the "user" live in the test's folder.
    for (const char* name : {"HOME", "APPDATA", "LOCALAPPDATA"}) {
      set_env(name, platform::path_to_utf8(root_ / "user"));
    }
    // These globals still hold the state of the preceding run in this process, so they are set
    // back before the new one. The default root points into the test's folder as well, so that
    // nothing falls back to a real one.
    RUN_HEALTH.reset();
    LOG_PATH.clear();
    DEFAULT_ROOT = root_;
    CONSOLE_OUTPUT = false;
    port_ = test::free_loopback_port();
    // Takes the system services and replaces just the opening of the report page, which is
    // recorded instead of shown; screenshots and the film are made for real. The function refers
    // to this fixture, so TearDown has to remove it.
    set_failure_capture_services([this] {
      auto services = FailureCaptureServices::system();
      services.open_page = [this](const fs::path& page) { opened_pages_.push_back(page); };
      return services;
    });
    // A fake protector: the file format stays real, the encryption is not needed here.
    CredentialServices services;
    services.protector = test::fake_protector();
    // Stands in for the credential window: it notes the reason and the time limit of each request
    // and answers at once with prompt_answer_. While that is empty, the batch is told that nothing
    // was entered.
    services.prompt = [this](const std::string& reason, const std::string&,
                             std::optional<double> time_limit) -> CredentialPromptResult {
      prompt_reasons_.push_back(reason);
      prompt_limits_.push_back(time_limit);
      return {prompt_answer_};
    };
    set_credential_services(services);
  }

  // The replaced services hold a pointer to this fixture and must go before it is destroyed. The
  // environment gets its old values back, where an empty optional stands for a variable that was
  // not set. After a failure the root folder is kept, so that its logs and reports can be read.
  void TearDown() override {
    set_failure_capture_services({});
    set_credential_services(std::nullopt);
    for (const auto& [name, value] : saved_env_) platform::set_env(name, value);
    CONSOLE_OUTPUT = true;
    LOG_PATH.clear();
    if (!HasFailure()) fs::remove_all(root_);
  }

  // Sets an environment variable until the test ends.
  void set_env(const std::string& name, const std::string& value) {
    // The old value has to be read before it is overwritten. TearDown restores the entries in the
    // order they were added, so a test should set a name just once.
    saved_env_.emplace_back(name, platform::get_env(name));
    platform::set_env(name, value);
  }

  demo_portal::Scenario scenario(const char* json) {
    return demo_portal::parse_scenario(Json::parse(json));
  }

  // Builds the command line as a user would give it, with the program name first and the extra
  // options at the end, and returns the exit code. The port is read at the time of the call, so a
  // test can point port_ to another browser beforehand.
  int run_batch(demo_portal::DemoPortal& portal, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"OlvaraLogBatch",
                                     "--port",
                                     std::to_string(port_),
                                     "--root",
                                     root_.string(),
                                     "--chrome-path",
                                     test::chromium_wrapper_path().string(),
                                     "--browser-profile",
                                     (root_ / "steuerprofil").string(),
                                     "--login-url",
                                     portal.login_url()};
    args.insert(args.end(), extra.begin(), extra.end());
    return batch::main(args);
  }

  // A local relay (SMTP without TLS on 127.0.0.1) and a monitor that
  // records its pings, named in the run's notification settings.
  struct Notifications {
    // The mail server is always there, the monitor only when notify was called with with_ping.
    // Without it the pointer is null and pings() must not be called.
    std::unique_ptr<test::SmtpServer> smtp;
    std::unique_ptr<test::LocalHttpServer> monitor;
    // The calls so far; the server records a call just after it answered,
    // so a wait for `expected` calls comes first.
    std::vector<std::string> pings(std::size_t expected = 0) const {
      // With an expected count of 0 the condition holds at once and nothing is waited for. The
      // result of the wait is not used: if calls are still absent after 5 seconds, the shorter
      // list fails the caller's comparison.
      test::eventually([&] { return monitor->received().size() >= expected; }, 5.0);
      std::vector<std::string> calls;
      // Joins target and body into one text, for example "/ping/abc/start Lauf gestartet", so that
      // a comparison covers both.
      for (const auto& r : monitor->received()) calls.push_back(r.target + " " + r.body);
      return calls;
    }
  };
  // Must be called before run_batch, since the run reads the settings from the root folder. The
  // value send_when is "immer" for a mail after each run or "fehler" for one after failures only.
  Notifications notify(const std::string& send_when, bool with_ping) {
    Notifications n;
    n.smtp = std::make_unique<test::SmtpServer>(root_ / "smtp", test::SmtpServer::Options{});
    Json settings = {{"smtp_host", "127.0.0.1"},
                     {"smtp_port", n.smtp->port()},
                     {"smtp_security", "none"},
                     {"sender", "logs@example.de"},
                     {"recipients", Json::array({"it@example.de"})},
                     {"send_when", send_when}};
    if (with_ping) {
      n.monitor = std::make_unique<test::LocalHttpServer>();
      // The pattern accepts the plain address and the same with /start or /fail at its end, the
      // three forms a run may call. The route is in place before the server starts.
      n.monitor->routes().Post(R"(/ping/abc(/start|/fail)?)",
                               [](const httplib::Request&, httplib::Response& res) {
                                 res.set_content("OK", "text/plain");
                               });
      n.monitor->start();
      settings["ping_url"] = n.monitor->url("/ping/abc");
    }
    // Written last, because the ports of both servers are known only once they exist.
    write_notification_document(root_, settings);
    return n;
  }

  // Returns an empty list when the base folder was never created, as iterating over an absent
  // folder would throw. The order of the entries is not defined, so the tests take the first one
  // only after checking that there is exactly one.
  std::vector<fs::path> report_folders() {
    std::vector<fs::path> found;
    fs::path base = root_ / "olvara_fehlerberichte";
    if (!fs::exists(base)) return found;
    for (const auto& entry : fs::directory_iterator(base)) found.push_back(entry.path());
    return found;
  }

  fs::path root_;
  int port_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::vector<fs::path> opened_pages_;
  std::vector<std::string> prompt_reasons_;
  std::vector<std::optional<double>> prompt_limits_;
  // Empty unless a test sets it, which means that the prompt is answered with no credentials.
  std::optional<LoginCredentials> prompt_answer_;
};

constexpr const char* kCleanScenario = R"({
  "name": "Sauberer Lauf",
  "login": {"identity": "max.mustermann", "password": "Demo-Passwort-2024"},
  "login_page": {"prefill": {"delay_ms": 500}},
  "consent_overlay": "first_page",
  "period": {"from": "01.03.2024", "to": "07.03.2024"},
  "packages": [
    {"name": "OLVARA Hosting Basic", "order_number": "41000001", "cid": "61001",
     "domains": ["basic.de"], "log_generated_lines": 40},
    {"name": "OLVARA Mail Business", "order_number": "41000002", "cid": "61002",
     "domains": ["mail.de"], "statistics": false},
    {"name": "OLVARA Hosting Plus", "order_number": "41000003", "cid": "61003",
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

}  // namespace

// None of the three outcomes downloaded, no_statistics and already_exists counts as a failure, so
// the run has to end with 0. The checks then follow its traces: console, log, reports, history,
// overview, statistics and notifications.
TEST_F(BatchRun, CleanRunDownloadsEveryPackageAndClosesItsBrowser) {
  demo_portal::DemoPortal portal(scenario(kCleanScenario));
  portal.start();
  // Mail only after failures: the monitor hears of the run, nobody gets a mail.
  Notifications notifications = notify("fehler", true);
  // The third package's log is there already and must not be fetched again.
  fs::path existing = root_ / safe_folder_name("OLVARA Hosting Plus [41000003]") /
                      "access_log_20240301-20240307.gz";
  fs::create_directories(existing.parent_path());
  // The content is 8 bytes long and no gzip data. Both matter below: the history must give the
  // size 8, and the statistics must call the format not recognised.
  std::ofstream(existing, std::ios::binary) << "schon da";
  // The browser output of an earlier run goes.
  const fs::path browser_output = root_ / std::string(BROWSER_OUTPUT_FILE_NAME);
  std::ofstream(browser_output) << "Zeile eines frueheren Laufs\n";

  // The browser that the batch starts does not write into the batch's
  // console: its output (Chromium always announces its DevTools address on
  // standard error) goes to a file in the root folder.
  const fs::path console = test::make_temp_dir("olvara-batch-console") / "konsole.txt";
  // Declared outside the block so that the capture has ended before the first check; otherwise the
  // messages of failed checks would go into the file and not to the console.
  int exit_code = -1;
  {
    ConsoleCapture capture(console);
    // A marker to prove that the redirection works. Without it, an empty file would also pass the
    // check that no browser output reached the console.
    std::fprintf(stderr, "Konsole erfasst\n");
    exit_code = run_batch(portal);
  }
  EXPECT_EQ(exit_code, 0);
  const std::string console_text = read_file(console);
  EXPECT_TRUE(contains(console_text, "Konsole erfasst\n")) << "the capture works";
  EXPECT_FALSE(contains(console_text, "DevTools listening")) << console_text;
  const std::string browser_text = read_file(browser_output);
  // The line has to name the port of this run, which shows that the text comes from the browser
  // just started.
  EXPECT_TRUE(
      contains(browser_text, "DevTools listening on ws://127.0.0.1:" + std::to_string(port_)))
      << browser_text;
  EXPECT_FALSE(contains(browser_text, "frueheren Laufs")) << browser_text;
  // This folder lies outside root_, so TearDown does not remove it.
  fs::remove_all(console.parent_path());

  const std::string log_text = read_file(root_ / "olvara_batch_run.log");
  auto record = portal.record();
  // Exactly one download for three packages: the second has no statistics, and the third must not
  // be fetched since its file is there.
  ASSERT_EQ(record.downloads.size(), 1u) << log_text;
  EXPECT_EQ(record.downloads[0].answer, "gzip");
  fs::path saved = root_ / "OLVARA Hosting Basic [41000001]" / "access_log_20240301-20240307.gz";
  EXPECT_EQ(read_file(saved), record.downloads[0].body) << "saved bytes are the bytes served";
  EXPECT_EQ(read_file(existing), "schon da");

  EXPECT_TRUE(contains(log_text, "] Fertig\n")) << log_text;
  EXPECT_TRUE(contains(log_text, "] downloaded: OLVARA Hosting Basic [41000001] -> OK\n"))
      << log_text;
  EXPECT_TRUE(contains(log_text,
                       "] no_statistics: OLVARA Mail Business [41000002] -> "
                       "Geprueft, aber keine Statistik-Funktion gefunden.\n"))
      << log_text;
  EXPECT_TRUE(contains(
      log_text,
      "] already_exists: OLVARA Hosting Plus [41000003] -> Datei war bereits vorhanden.\n"))
      << log_text;
  EXPECT_TRUE(
      contains(log_text, "OLVARA Login-Felder sind bereits durch das Browserprofil gefuellt"))
      << log_text;
  EXPECT_TRUE(prompt_reasons_.empty()) << "the profile filled the form: no prompt";

  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["exit_code"], 0);
  EXPECT_EQ(check["health"]["package_count"], 3);
  EXPECT_EQ(check["health"]["fresh_batch_profile_used"], true);
  EXPECT_EQ(check["health"]["window_maximized"], true);
  Json report = Json::parse(read_file(root_ / "olvara_batch_report.json"));
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0]["files"][0], saved.string());

  EXPECT_TRUE(report_folders().empty()) << "a clean run leaves no failure report";
  EXPECT_TRUE(opened_pages_.empty());
  EXPECT_FALSE(core::chrome_debug_available(port_)) << "the browser this run started is closed";

  // The run's line in the history, and the archive overview named by the
  // morning-run check's text.
  HistoryReading history = read_run_history(root_ / "olvara_batch_history.jsonl");
  ASSERT_EQ(history.runs.size(), 1u);
  EXPECT_TRUE(history.warnings.empty());
  const HistoryRun& line = history.runs[0];
  EXPECT_EQ(line.exit_code, 0);
  EXPECT_FALSE(line.scheduled_task);
  EXPECT_EQ(line.started_at, check["health"]["started_at"]);
  ASSERT_EQ(line.packages.size(), 3u);
  // Compares the whole entry at once. The size has to equal the length of the body the portal
  // served, so the history describes the file as saved.
  EXPECT_EQ(line.packages[0],
            (HistoryPackage{"OLVARA Hosting Basic [41000001]", "downloaded", "OK",
                            "access_log_20240301-20240307.gz",
                            static_cast<std::int64_t>(record.downloads[0].body.size())}));
  EXPECT_EQ(line.packages[1].status, "no_statistics");
  EXPECT_EQ(line.packages[2].size, 8) << "the existing file's size";
  const fs::path page = root_ / "olvara_archiv_uebersicht.html";
  const std::string html = read_file(page);
  EXPECT_TRUE(contains(html, "OLVARA Hosting Basic [41000001]"));
  EXPECT_TRUE(contains(html, "access_log_20240301-20240307.gz"));
  // Named once, though the statistics step below writes the page again.
  const std::string run_log = read_file(root_ / "olvara_batch_run.log");
  // The first and the last position of the line are the same only if it occurs once. The contains
  // check before it is needed, as both searches would also agree when the line is absent.
  const std::string page_line = "] Archivuebersicht: " + page.string() + "\n";
  EXPECT_TRUE(contains(run_log, page_line));
  EXPECT_EQ(run_log.find(page_line), run_log.rfind(page_line)) << run_log;
  const std::string check_text = read_file(root_ / "olvara_morgenlauf_pruefung.txt");
  EXPECT_TRUE(
      contains(check_text, "\nArchivuebersicht aller Pakete und Luecken: " + page.string() + "\n"))
      << check_text;

  // Traffic statistics: a page for each package with logs, linked from the
  // overview (written once more with the new figures); the file that is no
  // log is summarised too (format not recognised).
  const std::string basic_page =
      read_file(root_ / "OLVARA Hosting Basic [41000001]" / "olvara_statistik.html");
  EXPECT_TRUE(contains(basic_page, "id=\"chart-besucher\"")) << basic_page.substr(0, 2000);
  EXPECT_TRUE(
      contains(read_file(existing.parent_path() / "olvara_statistik.html"), "nicht erkannt"));
  // The link is relative to the root folder and percent-encoded: a space becomes %20 and the
  // square brackets become %5B and %5D. That way the archive can be moved as a whole.
  EXPECT_TRUE(contains(read_file(page),
                       "href=\"OLVARA%20Hosting%20Basic%20%5B41000001%5D/olvara_statistik.html\""));
  // Two of the three packages have a file, the downloaded one and the one placed beforehand, hence
  // two summaries and two pages.
  EXPECT_TRUE(contains(read_file(root_ / "olvara_batch_run.log"),
                       "] Statistik: 2 neue Zusammenfassung(en), 2 Paketseite(n) geschrieben\n"));
  // A run by hand does not ping: the monitor must still miss the daily
  // task's run on a day someone runs the batch by hand.
  EXPECT_TRUE(notifications.pings().empty());
  EXPECT_TRUE(notifications.smtp->messages().empty()) << "no mail after a clean run";
}

TEST_F(BatchRun, DiagnoseRunChecksWithoutDownloading) {
  demo_portal::DemoPortal portal(scenario(kCleanScenario));
  portal.start();
  // With "immer" a normal run would send a mail even after success, so the empty lists below show
  // that the diagnose mode itself keeps quiet.
  Notifications notifications = notify("immer", true);
  EXPECT_EQ(run_batch(portal, {"--diagnose"}), 0);
  // A check by hand must not tell the monitor that the daily run happened.
  EXPECT_TRUE(notifications.pings().empty());
  EXPECT_TRUE(notifications.smtp->messages().empty());
  EXPECT_TRUE(portal.record().downloads.empty());
  EXPECT_FALSE(fs::exists(root_ / "OLVARA Hosting Basic [41000001]"))
      << "no package folder in a diagnose run";
  Json report = Json::parse(read_file(root_ / "olvara_erkennung_pruefung.json"));
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0]["status"], "ok");
  EXPECT_EQ(report[0]["detail"],
            "Erkennung funktioniert. Erwarteter Dateiname: access_log_20240301-20240307.gz");
  EXPECT_FALSE(report[0]["download_form"].get<std::string>().empty());
  EXPECT_EQ(report[1]["status"], "no_statistics");
  // For a package without statistics the report lists the controls that were found, so that a
  // changed label on the portal can be recognised from it.
  EXPECT_FALSE(report[1]["controls"].empty()) << "the package page's controls are listed";
  std::string text = read_file(root_ / "olvara_erkennung_pruefung.txt");
  EXPECT_TRUE(contains(text, "\nOK: OLVARA Hosting Basic [41000001]\n  Auftragsnummer: 41000001\n"))
      << text;
  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["mode"], "diagnose");
  EXPECT_GT(check["health"]["download_form_count"].get<int>(), 0);
  EXPECT_TRUE(report_folders().empty());
  EXPECT_FALSE(fs::exists(root_ / "olvara_batch_history.jsonl")) << "diagnose runs stay out";
  EXPECT_FALSE(fs::exists(root_ / "olvara_archiv_uebersicht.html"));
}

// Mixes one good package with two kinds of failure: an HTML page served in place of the log, and a
// package that only the settings know. The good one must still be downloaded, and the exit code 2
// says that the run got to its end with failed packages.
TEST_F(BatchRun, FailedPackagesLeaveAReportFolder) {
  demo_portal::DemoPortal portal(scenario(R"({
    "name": "Fehlerhafte Pakete",
    "login": {"identity": "max.mustermann", "password": "Demo-Passwort-2024"},
    "login_page": {"prefill": {"delay_ms": 300}},
    "packages": [
      {"name": "OLVARA Hosting Basic", "order_number": "42000001", "cid": "62001",
       "domains": ["gut.de"], "log_generated_lines": 5},
      {"name": "OLVARA Hosting Plus", "order_number": "42000002", "cid": "62002",
       "domains": ["html.de"], "download": "html"}
    ]
  })"));
  portal.start();
  Notifications notifications = notify("fehler", true);
  // Remembered in the settings, but no longer on the portal's list.
  Json config = {{"olvara_packages",
                  Json::array({Json{{"name", "OLVARA Hosting Basic"}, {"order_number", "42000001"}},
                               Json{{"name", "OLVARA Hosting Plus"}, {"order_number", "42000002"}},
                               Json{{"name", "OLVARA Altpaket"}, {"order_number", "42000009"}}})}};
  // Has to be in the root folder before the run starts, as the batch takes the remembered packages
  // from it. The third one has no counterpart in the scenario above and so leads to the missing
  // link.
  std::ofstream(root_ / "olvara_log_assistant_config.json") << config.dump(2);

  // Started as the daily task, so that it pings too.
  EXPECT_EQ(run_batch(portal, {"--scheduled-task"}), 2);

  Json report = Json::parse(read_file(root_ / "olvara_batch_report.json"));
  ASSERT_EQ(report.size(), 3u) << report.dump(2);
  EXPECT_EQ(report[0]["status"], "downloaded");
  EXPECT_EQ(report[1]["status"], "error");
  EXPECT_EQ(report[1]["detail"],
            "Direkter Download fehlgeschlagen: Download lieferte HTML statt Logdatei.");
  EXPECT_EQ(report[2]["detail"], "Paket-Link nicht gefunden.");
  // No page was reached for this package, so the report names the root folder and not a package
  // folder.
  EXPECT_EQ(report[2]["folder"], root_.string());

  auto folders = report_folders();
  ASSERT_EQ(folders.size(), 1u);
  fs::path page = folders[0] / "index.html";
  ASSERT_TRUE(fs::exists(page));
  // The report page is opened once for the whole run, not once for each failed package.
  ASSERT_EQ(opened_pages_.size(), 1u);
  EXPECT_EQ(opened_pages_[0], page);
  EXPECT_GT(fs::file_size(folders[0] / "olvara_fehlerfilm.mp4"), 0u) << "made by the real ffmpeg";

  // Screenshots numbered from 1 without gaps.
  std::vector<std::string> shots;
  for (const auto& e : fs::directory_iterator(folders[0] / "screenshots"))
    shots.push_back(e.path().filename().string());
  // Directory order is not defined. Sorting as text gives the numeric order because the numbers
  // are padded to six digits.
  std::sort(shots.begin(), shots.end());
  ASSERT_FALSE(shots.empty());
  for (std::size_t i = 0; i < shots.size(); ++i) {
    // The name for index 0 is screen_000001.jpg. The buffer also holds the longest possible one: 7
    // characters, 20 digits, 4 for the ending and the closing zero make 32.
    char expected[32];
    std::snprintf(expected, sizeof expected, "screen_%06zu.jpg", i + 1);
    EXPECT_EQ(shots[i], expected);
  }

  std::string html = read_file(page);
  EXPECT_TRUE(contains(html, "<h1>OLVARA Log Batch meldet Fehler</h1>"));
  // Holds the position of the preceding heading. Each heading must be found further on than that,
  // which checks presence and order in one pass; the assertion on npos comes first because npos is
  // larger than any position.
  std::size_t last = 0;
  for (const char* section : {"<h2>Fehler</h2>", "<h2>Film</h2>", "<h2>olvara_batch_run.log</h2>",
                              "<h2>olvara_batch_report.txt</h2>", "<h2>Erste Screenshots</h2>"}) {
    std::size_t at = html.find(section);
    ASSERT_NE(at, std::string::npos) << section;
    EXPECT_GT(at, last) << section << " out of order";
    last = at;
  }
  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["exit_code"], 2);
  // The failed package's week is marked on the overview (it has no logs yet).
  HistoryReading history = read_run_history(root_ / "olvara_batch_history.jsonl");
  ASSERT_EQ(history.runs.size(), 1u);
  EXPECT_EQ(history.runs[0].exit_code, 2);
  EXPECT_TRUE(contains(read_file(root_ / "olvara_archiv_uebersicht.html"), "<td class=\"k v x\""));

  // One mail, read back from the server, and the monitor told of the failure.
  const auto mails = notifications.smtp->messages();
  ASSERT_EQ(mails.size(), 1u) << read_file(root_ / "olvara_batch_run.log");
  // The envelope is what the server was told during delivery, apart from the To header checked
  // below; both must name the recipient from the settings.
  EXPECT_EQ(mails[0].envelope["rcpt_tos"], Json::array({"it@example.de"}));
  const std::string& mail = mails[0].data;
  EXPECT_EQ(test::mail_header(mail, "Subject"), "OLVARA Log Batch: 2 von 3 Paketen fehlgeschlagen");
  EXPECT_EQ(test::mail_header(mail, "To"), "it@example.de");
  const std::string body = test::mail_body(mail);
  EXPECT_TRUE(contains(body,
                       "ERROR: OLVARA Hosting Plus [42000002]\n  Detail: Direkter Download "
                       "fehlgeschlagen: Download lieferte HTML statt Logdatei.\n"))
      << body;
  EXPECT_TRUE(
      contains(body, "ERROR: OLVARA Altpaket [42000009]\n  Detail: Paket-Link nicht gefunden."))
      << body;
  EXPECT_FALSE(contains(body, "DOWNLOADED")) << "only the failed packages";
  // The mail has to give the full paths of the overview, the text report and the failure page, so
  // that its reader can find them on the machine.
  for (const fs::path& file :
       {root_ / "olvara_archiv_uebersicht.html", root_ / "olvara_batch_report.txt", page}) {
    EXPECT_TRUE(contains(body, file.string())) << file << "\n" << body;
  }
  EXPECT_TRUE(contains(body, "OLVARA Morgenlauf-Pruefung\n")) << body;
  EXPECT_FALSE(contains(body, "Demo-Passwort-2024")) << "no credential in a mail";
  // Waits for two calls, the start and the end of the run. The order is part of the comparison,
  // and the final call must be the /fail form with the exit code and the same count as in the
  // mail's subject.
  EXPECT_EQ(
      notifications.pings(2),
      (std::vector<std::string>{"/ping/abc/start Lauf gestartet",
                                "/ping/abc/fail Exitcode 2: 2 von 3 Paketen fehlgeschlagen"}));
  // The log repeats the server's own reply, with which an accepted mail can be looked up on the
  // server's side.
  EXPECT_TRUE(contains(read_file(root_ / "olvara_batch_run.log"),
                       "] Benachrichtigung per Mail gesendet an it@example.de (250 2.0.0 "
                       "Nachricht angenommen als 001)\n"));
}

// The form is not filled by the browser here, so the run depends on the prompt, which gives the
// same wrong password each time. After the third rejection the run has to give up with exit code
// 1, the code for an aborted run, and still write its reports.
TEST_F(BatchRun, LoginRejectedThreeTimesAbortsTheRun) {
  demo_portal::DemoPortal portal(scenario(kLoginNotFilledScenario));
  portal.start();
  prompt_answer_ = LoginCredentials{"max.mustermann", "falsch"};

  EXPECT_EQ(run_batch(portal), 1);

  // The size is asserted before the entries are read. The first request comes from the empty form,
  // the later ones from a rejected login, so their reasons differ.
  ASSERT_EQ(prompt_reasons_.size(), 3u);
  EXPECT_EQ(prompt_limits_[0], std::nullopt) << "a run started by hand waits for the user";
  EXPECT_TRUE(contains(prompt_reasons_[0], "nicht automatisch gefuellt"));
  EXPECT_TRUE(contains(prompt_reasons_[1], "nicht akzeptiert"));
  EXPECT_EQ(portal.record().logins.size(), 3u);

  Json report = Json::parse(read_file(root_ / "olvara_batch_report.json"));
  // An aborted run has no results for packages; the report holds a single entry that stands for
  // the login phase.
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["package"], "OLVARA Login / Startphase");
  EXPECT_EQ(report[0]["detail"], "OLVARA meldet weiterhin: Zugangsdaten nicht erkannt. " +
                                     std::string(LOGIN_REPAIR_HINT));
  std::string log_text = read_file(root_ / "olvara_batch_run.log");
  EXPECT_TRUE(contains(log_text, "] FATAL: RuntimeError('OLVARA meldet weiterhin")) << log_text;
  // Searches for the bare word, so a log message that used it in its own wording would fail this
  // check too.
  EXPECT_FALSE(contains(log_text, "falsch")) << "the password never reaches the log";
  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["exit_code"], 1);
  HistoryReading history = read_run_history(root_ / "olvara_batch_history.jsonl");
  ASSERT_EQ(history.runs.size(), 1u);
  EXPECT_EQ(history.runs[0].exit_code, 1);
  // The history keeps an aborted run as a line without packages, and the reason goes into its
  // error text.
  EXPECT_TRUE(history.runs[0].packages.empty());
  EXPECT_TRUE(contains(history.runs[0].error, "OLVARA meldet weiterhin")) << history.runs[0].error;
  EXPECT_TRUE(fs::exists(root_ / "olvara_archiv_uebersicht.html"));
  ASSERT_EQ(report_folders().size(), 1u);
  EXPECT_TRUE(
      contains(read_file(report_folders()[0] / "index.html"), "OLVARA Log Batch abgebrochen"));
  EXPECT_FALSE(core::chrome_debug_available(port_)) << "closed also when the run aborts";
}

// The opposite of the clean run, which closes its browser: here the browser belongs to somebody
// else, so the batch may use it but has to leave it running.
TEST_F(BatchRun, BrowserThatWasRunningStaysOpen) {
  demo_portal::DemoPortal portal(scenario(kCleanScenario));
  portal.start();
  Notifications notifications = notify("immer", false);
  test::Chromium::Options options;
  options.start_url = portal.login_url();
  auto browser = test::Chromium::start(options);
  // Must happen before run_batch, which passes port_ on. The batch then finds a browser answering
  // there and has no need to start one.
  port_ = browser->port();

  EXPECT_EQ(run_batch(portal), 0);
  EXPECT_TRUE(core::chrome_debug_available(port_)) << "a browser found at the start is left open";
  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["health"]["used_existing_browser"], true);
  EXPECT_EQ(check["health"]["browser_started"], false);
  // "immer": a short success mail too.
  const auto mails = notifications.smtp->messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(test::mail_header(mails[0].data, "Subject"),
            "OLVARA Log Batch: alle 3 Pakete in Ordnung");
}

namespace {

// Processes (other than zombies) whose command line mentions `text`, with
// their command lines; the browser and all its helpers carry the profile path.
std::vector<std::pair<int, std::string>> processes_mentioning(const std::string& text) {
  // Reads the command lines from /proc. The text must not be empty, since it would then match
  // every process. The test's own process does not appear for a root folder, because run_batch
  // passes its arguments in memory and not on a command line.
  std::vector<std::pair<int, std::string>> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the entries made of digits are processes; the others, such as /proc/meminfo, hold
    // system data.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command_line = read_file(entry.path() / "cmdline");
    // The arguments are separated by zero bytes in this file. Spaces make them readable in a
    // failure message. A zombie has an empty command line and therefore never matches.
    std::replace(command_line.begin(), command_line.end(), '\0', ' ');
    if (contains(command_line, text)) found.emplace_back(std::stoi(name), command_line);
  }
  return found;
}

// Chromium marks its helper processes with a --type= argument, and the main process has none. The
// debugging port alone would not be enough to tell them apart.
bool is_browser_main_process(const std::string& command_line) {
  return contains(command_line, "--remote-debugging-port=") && !contains(command_line, "--type=");
}

}  // namespace

TEST_F(BatchRun, BrowserKilledWhileDownloadingEndsTheRunWithReports) {
  // Slow downloads, so that the browser dies while the run is among them.
  demo_portal::DemoPortal portal(scenario(R"({
    "name": "Browser stirbt",
    "login": {"identity": "max.mustermann", "password": "Demo-Passwort-2024"},
    "login_page": {"prefill": {"delay_ms": 300}},
    "delays_ms": {"download": 2500},
    "period": {"from": "01.03.2024", "to": "07.03.2024"},
    "packages": [
      {"name": "OLVARA Hosting Basic", "order_number": "44000001", "cid": "64001",
       "domains": ["eins.de"], "log_generated_lines": 5},
      {"name": "OLVARA Hosting Plus", "order_number": "44000002", "cid": "64002",
       "domains": ["zwei.de"], "log_generated_lines": 5},
      {"name": "OLVARA Hosting Pro", "order_number": "44000003", "cid": "64003",
       "domains": ["drei.de"], "log_generated_lines": 5}
    ]
  })"));
  portal.start();

  // Once the first package's log-file page is open, its download is next:
  // kill the browser (only the main process, as a crash would) a moment later.
  std::atomic<bool> run_over = false;
  // Filled by the killer thread and read by the test only after the join, so it needs no lock.
  std::vector<std::string> killed;
  std::thread killer([&] {
    const fs::path log_path = root_ / "olvara_batch_run.log";
    // Polls the log ten times a second for the line that announces the log files. The flag ends
    // the loop if the run is over without ever writing that line, so the join below cannot wait
    // for ever.
    while (!run_over && !contains(read_file(log_path), "  Logfiles: ")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The wait is shorter than the 2500 ms by which the portal delays a download, so the kill is
    // aimed at the time while the first one is still on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // The root folder's path is unique to this test and part of the browser's profile path, so
    // browsers of other tests or of the user are not hit.
    for (const auto& [pid, command_line] : processes_mentioning(root_.string())) {
      if (!is_browser_main_process(command_line)) continue;
      ::kill(pid, SIGKILL);
      killed.push_back(command_line);
    }
  });
  const int exit_code = run_batch(portal);
  // Set before the join, because the thread may still be waiting for its log line.
  run_over = true;
  killer.join();

  ASSERT_EQ(killed.size(), 1u) << "the run's browser was found and killed";
  // Both codes are right: it depends on the moment of the kill whether the run is aborted (1) or
  // goes on and reports failed packages (2). The morning check has to show the same code.
  EXPECT_TRUE(exit_code == 1 || exit_code == 2) << exit_code;
  const std::string log_text = read_file(root_ / "olvara_batch_run.log");
  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["exit_code"], exit_code);
  Json report = Json::parse(read_file(root_ / "olvara_batch_report.json"));
  ASSERT_FALSE(report.empty());
  // Only a run that was not aborted has an entry for each package. The last one comes after the
  // browser's death and cannot have succeeded.
  if (exit_code == 2) {
    ASSERT_EQ(report.size(), 3u) << report.dump(2);
    EXPECT_EQ(report[2]["status"], "error") << "a package after the browser's death fails";
  }
  ASSERT_EQ(report_folders().size(), 1u) << log_text;
  EXPECT_TRUE(fs::exists(report_folders()[0] / "index.html"));
  EXPECT_EQ(opened_pages_.size(), 1u);

  // Nothing of the browser is left: no helper outlives it (a busy machine
  // may take a while to end and reap them).
  std::vector<std::pair<int, std::string>> left;
  // The list is filled anew on each attempt, so after success it is empty, and after 30 seconds it
  // holds what the last look found. The loop below then reports each remaining process by its
  // number and command line.
  test::eventually(
      [&] {
        left = processes_mentioning(root_.string());
        return left.empty();
      },
      30.0);
  for (const auto& [pid, command_line] : left) ADD_FAILURE() << pid << ": " << command_line;
}

// The first download ends before all its bytes have arrived. It must count as an error and leave
// no partial file, and the second package must be fetched as usual, which gives exit code 2.
TEST_F(BatchRun, DownloadCutOffMidwayFailsThatPackageOnly) {
  demo_portal::DemoPortal portal(scenario(R"({
    "name": "Abgebrochener Download",
    "login": {"identity": "max.mustermann", "password": "Demo-Passwort-2024"},
    "login_page": {"prefill": {"delay_ms": 300}},
    "period": {"from": "01.03.2024", "to": "07.03.2024"},
    "packages": [
      {"name": "OLVARA Hosting Basic", "order_number": "45000001", "cid": "65001",
       "domains": ["halb.de"], "log_generated_lines": 2000, "download": "truncated"},
      {"name": "OLVARA Hosting Plus", "order_number": "45000002", "cid": "65002",
       "domains": ["ganz.de"], "log_generated_lines": 20}
    ]
  })"));
  portal.start();

  EXPECT_EQ(run_batch(portal), 2);

  Json report = Json::parse(read_file(root_ / "olvara_batch_report.json"));
  ASSERT_EQ(report.size(), 2u) << report.dump(2);
  EXPECT_EQ(report[0]["status"], "error");
  // Only the fixed start of the text is compared; what follows depends on how the broken transfer
  // is reported.
  EXPECT_TRUE(
      report[0]["detail"].get<std::string>().starts_with("Direkter Download fehlgeschlagen: "))
      << report[0]["detail"];
  const fs::path cut_folder = root_ / "OLVARA Hosting Basic [45000001]";
  // The folder itself may exist or not, but no file may be in it: a partial log would look like a
  // finished one to the next run, which does not fetch files that are there already.
  if (fs::exists(cut_folder)) {
    for (const auto& entry : fs::directory_iterator(cut_folder)) {
      ADD_FAILURE() << "left behind: " << entry.path();
    }
  }

  EXPECT_EQ(report[1]["status"], "downloaded");
  auto record = portal.record();
  ASSERT_EQ(record.downloads.size(), 2u);
  EXPECT_EQ(record.downloads[0].answer, "truncated");
  // Index 1 is the second request to the portal; the broken one is recorded at index 0.
  EXPECT_EQ(read_file(root_ / "OLVARA Hosting Plus [45000002]" / "access_log_20240301-20240307.gz"),
            record.downloads[1].body);
}

// A scheduled run that needs credentials while nobody is there: the real
// window (its module, on Qt's offscreen platform) closes itself after the
// limit, and the run ends with exit code 1 and all its reports instead of
// waiting for ever.
TEST_F(BatchRun, ScheduledRunEndsWhenNobodyAnswersTheCredentialWindow) {
  demo_portal::DemoPortal portal(scenario(kLoginNotFilledScenario));
  portal.start();
  // Starts from the services that SetUp installed and exchanges only the prompt for the product's
  // own, so the protector stays the fake one.
  CredentialServices services = credential_services();
  services.prompt = default_credential_services().prompt;
  set_credential_services(services);
  set_credential_prompt_module_dir(fs::path(OLVARA_BINARY_DIR) / "batch");
  // The window needs no display this way. The variable is set through the fixture's set_env, so
  // TearDown restores it.
  set_env("QT_QPA_PLATFORM", "offscreen");
  const double saved_timeout = SCHEDULED_PROMPT_TIMEOUT_SECONDS;
  // Shortens the global limit to 1 second for this run. It is set back directly after the run and
  // before the first check, because a failing assertion leaves the test early and TearDown does
  // not know of this value; the same holds for the module folder.
  SCHEDULED_PROMPT_TIMEOUT_SECONDS = 1;

  const int code = run_batch(portal, {"--scheduled-task"});

  SCHEDULED_PROMPT_TIMEOUT_SECONDS = saved_timeout;
  set_credential_prompt_module_dir(std::nullopt);
  EXPECT_EQ(code, 1);
  const std::string log_text = read_file(root_ / "olvara_batch_run.log");
  EXPECT_TRUE(contains(log_text,
                       "] Zugangsdatenfenster nach 1 Sekunde ohne Eingabe geschlossen "
                       "(Zeitlimit fuer Aufgabenlaeufe)"))
      << log_text;
  EXPECT_TRUE(
      contains(log_text, "FATAL: RuntimeError('OLVARA-Zugangsdaten wurden nicht eingegeben.')"))
      << log_text;
  // With no answer there is nothing to try, so the portal must not have seen a login attempt,
  // unlike in the test with the wrong password.
  EXPECT_TRUE(portal.record().logins.empty()) << "nothing was sent";
  Json report = Json::parse(read_file(root_ / "olvara_batch_report.json"));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["detail"], "OLVARA-Zugangsdaten wurden nicht eingegeben.");
  Json check = Json::parse(read_file(root_ / "olvara_morgenlauf_pruefung.json"));
  EXPECT_EQ(check["scheduled_task"], true);
  EXPECT_EQ(check["exit_code"], 1);
  ASSERT_EQ(report_folders().size(), 1u);
  EXPECT_TRUE(fs::exists(report_folders()[0] / "index.html"));
  EXPECT_FALSE(core::chrome_debug_available(port_)) << "the browser this run started is closed";
}
