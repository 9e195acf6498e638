// Browser readiness and login against the demo portal with a real Chromium.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "batch/browser_commands.hpp"
#include "batch/credentials.hpp"
#include "batch/login.hpp"
#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "batch/sensitive_input.hpp"
#include "core/devtools.hpp"
#include "core/json.hpp"
#include "platform/system.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/fake_credentials.hpp"
#include "tests/support/files.hpp"
#include "tools/demo-portal/portal.hpp"

namespace fs = std::filesystem;
using namespace olvara;
using namespace olvara::batch;

namespace {

using olvara::test::read_file;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The login here must equal what the prompt in `SetUp` answers, so that an attempt with the
// prompted credentials is accepted by the portal.
constexpr const char* kScenario = R"({
  "name": "Login",
  "login": {"identity": "max.mustermann", "password": "Demo-Passwort-2024"},
  "consent_overlay": "first_page",
  "packages": [{"name": "OLVARA Hosting Basic", "order_number": "44000001", "cid": "64001",
                "domains": ["login.de"]}]
})";

// Gives each test its own folder, debug port and credential services. The log path, console
// switch, health record and services are process-wide, so `SetUp` sets them anew and `TearDown`
// puts back the log path, the console switch and the services.
class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir("olvara-login");
    RUN_HEALTH.reset();
    LOG_PATH = root_ / "run.log";
    CONSOLE_OUTPUT = false;
    port_ = test::free_loopback_port();
    CredentialServices services;
    services.protector = test::fake_protector();
    // Stands in for the dialog: it notes the reason and the identity offered, then answers with
    // the accepted login. The lambda holds `this`, so the services must not outlive the fixture;
    // `TearDown` takes them back.
    services.prompt = [this](const std::string& reason, const std::string& identity,
                             std::optional<double>) -> CredentialPromptResult {
      prompts_.push_back({reason, identity});
      return {LoginCredentials{"max.mustermann", "Demo-Passwort-2024"}};
    };
    set_credential_services(services);
  }
  void TearDown() override {
    // The browser goes first, since its profile folders lie under `root_`, which is removed last.
    close_debug_browser(port_);
    set_credential_services(std::nullopt);
    LOG_PATH.clear();
    CONSOLE_OUTPUT = true;
    // After a failure the folder stays, with run.log and the profiles, for a look at what
    // happened.
    if (!HasFailure()) fs::remove_all(root_);
  }
  // Port, control profile and `root_` stay the same for every call within a test, so a second call
  // meets the browser that the first one left running.
  void ready(demo_portal::DemoPortal& portal,
             const fs::path& chrome = test::chromium_wrapper_path()) {
    ensure_browser_ready(port_, chrome, root_ / "steuerprofil", portal.login_url(), root_);
  }

  fs::path root_;
  int port_ = 0;
  std::vector<std::pair<std::string, std::string>> prompts_;
};

}  // namespace

TEST(LoginProfiles, CandidatesAndCleanup) {
  fs::path root = test::make_temp_dir("olvara-profiles");
  fs::path run = root / "browser-profile-batch-runs" / "run-x";
  auto three = profile_candidates(run, root / "steuer", root);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].label, "frisches Tagesprofil");
  EXPECT_EQ(three[1].label, "Steuerprofil");
  EXPECT_EQ(three[2].label, "dauerhaftes Batch-Profil");
  // The control profile given as the lasting batch profile (spelled differently): two candidates.
  auto two = profile_candidates(run, root / "x" / ".." / "browser-profile-batch", root);
  // "x/.." cancels out, so the path names the same folder as the lasting batch profile. The folder
  // is listed once, under the label of the control profile.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].label, "Steuerprofil");

  fs::path runs = root / "browser-profile-batch-runs";
  // One folder on each side of the seven-day limit: 8 days must go, 6 days must stay.
  for (int days : {8, 6}) {
    fs::path dir = runs / ("run-" + std::to_string(days));
    fs::create_directories(dir / "Default");
    // Set only after "Default" exists, because creating an entry in the folder would renew its
    // write time.
    fs::last_write_time(dir, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
  }
  fs::path fresh = new_batch_run_profile(root);
  EXPECT_FALSE(fs::exists(runs / "run-8")) << "older than seven days: deleted";
  EXPECT_TRUE(fs::exists(runs / "run-6"));
  EXPECT_EQ(fresh.parent_path(), runs);
  EXPECT_NE(fresh.filename().string().find("-" + std::to_string(platform::current_process_id())),
            std::string::npos);
  EXPECT_FALSE(fs::exists(fresh)) << "made by the browser launch, not here";
  fs::remove_all(root);
}

TEST_F(Login, RejectedStoredCredentialsForceThePrompt) {
  demo_portal::DemoPortal portal(demo_portal::parse_scenario(Json::parse(kScenario)));
  portal.start();
  // Right identity with a wrong password: the first attempt runs without a prompt and is turned
  // down by the portal.
  save_login_credentials(root_, {"max.mustermann", "altes-Passwort"});

  ready(portal);

  EXPECT_TRUE(package_list_visible(port_));
  ASSERT_EQ(prompts_.size(), 1u) << "stored credentials first, the prompt only after the rejection";
  EXPECT_NE(prompts_[0].first.find("nicht akzeptiert"), std::string::npos);
  EXPECT_EQ(prompts_[0].second, "max.mustermann") << "pre-filled with the stored identity";
  auto logins = portal.record().logins;
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_FALSE(logins[0].accepted);
  EXPECT_TRUE(logins[1].accepted);
  std::string log_text = read_file(LOG_PATH);
  EXPECT_NE(log_text.find("OLVARA meldet Zugangsdaten nicht erkannt; frage Zugangsdaten neu ab"),
            std::string::npos);
  // Neither the rejected nor the accepted password may reach the log.
  EXPECT_EQ(log_text.find("Demo-Passwort-2024"), std::string::npos);
  EXPECT_EQ(log_text.find("altes-Passwort"), std::string::npos);
  EXPECT_FALSE(SENSITIVE_INPUT_ACTIVE) << "screenshots resume after the credentials were typed";
}

TEST_F(Login, LoggedInBrowserIsReusedWithoutAttempt) {
  demo_portal::DemoPortal portal(demo_portal::parse_scenario(Json::parse(kScenario)));
  portal.start();
  ready(portal);  // launches and logs in
  // Gives the second call a page besides the portal's to deal with; the wait for a single page
  // below depends on it.
  core::open_url_in_debug_chrome(port_, "about:blank");
  // Clears what the first call recorded, so the flags checked below can only come from the second.
  RUN_HEALTH.reset();
  // Its length marks where the second call's log begins, as both calls append to the same file.
  const std::string first_run_log = read_file(LOG_PATH);
  const auto logins_before = portal.record().logins.size();

  ready(portal);

  EXPECT_EQ(std::get<bool>(*RUN_HEALTH.get("used_existing_browser")), true);
  EXPECT_EQ(std::get<bool>(*RUN_HEALTH.get("browser_started")), false);
  // Closing a tab completes in the browser shortly after the command.
  auto page_count = [&] {
    int pages = 0;
    // DevTools can list targets other than tabs, such as workers; only those of type "page" add
    // one.
    for (const auto& tab : core::chrome_debug_tabs(port_)) pages += tab.value("type", "") == "page";
    return pages;
  };
  EXPECT_NO_THROW(wait_until([&] { return page_count() == 1; }, 30.0, "tabs not closed"))
      << page_count();
  const std::string second_run_log = read_file(LOG_PATH).substr(first_run_log.size());
  EXPECT_EQ(second_run_log.find("Loginseite erkannt"), std::string::npos) << "no login attempt";
  // Compared with the count before the second call, so only a new attempt would fail here.
  EXPECT_EQ(portal.record().logins.size(), logins_before) << first_run_log;
}

TEST_F(Login, FailingFirstProfileFallsThroughToTheNext) {
  // The portal's page fills in the login itself after 300 ms. Nothing is stored in `root_`, so a
  // login without a prompt must have used these prefilled values.
  demo_portal::DemoPortal portal(demo_portal::parse_scenario(Json::parse(R"({
    "name": "Vorbelegt",
    "login": {"identity": "max.mustermann", "password": "Demo-Passwort-2024"},
    "login_page": {"prefill": {"delay_ms": 300}},
    "packages": [{"name": "OLVARA Hosting Basic", "order_number": "44000002", "cid": "64002",
                  "domains": ["vorbelegt.de"]}]
  })")));
  portal.start();
  // The run profiles' folder cannot be made: the fresh profile fails.
  std::ofstream(root_ / "browser-profile-batch-runs") << "a file in the way";

  ready(portal);

  std::string log_text = read_file(LOG_PATH);
  EXPECT_NE(log_text.find("Steuerbrowser wurde nicht bereit mit frisches Tagesprofil: "),
            std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("Steuerbaren Browser sichtbar starten (Steuerprofil: "),
            std::string::npos);
  // One start for the fresh profile, which fails, and one for the control profile, which works;
  // the third candidate is not reached.
  EXPECT_EQ(count(log_text, "Steuerbaren Browser sichtbar starten"), 2);
  EXPECT_EQ(std::get<std::string>(*RUN_HEALTH.get("browser_profile_label")), "Steuerprofil");
  EXPECT_EQ(std::get<bool>(*RUN_HEALTH.get("fresh_batch_profile_used")), false);
  EXPECT_TRUE(prompts_.empty()) << "the page filled the form";
  EXPECT_EQ(portal.record().logins.size(), 1u) << "one click";
}
