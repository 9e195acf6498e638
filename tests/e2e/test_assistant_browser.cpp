// The assistant's window against a real Chromium and the demo portal: the
// round trip a user makes (start the controlled browser, log in, take the
// package list, open a package, check its statistics) through the window's
// buttons, and the statistics check on an empty page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>

#include "assistant_window_test.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/portal.hpp"
#include "platform/system.hpp"
#include "tests/support/chromium.hpp"
#include "tools/demo-portal/portal.hpp"

using namespace olvara;
using namespace olvara::assistant;
using namespace olvara::assistant::testing;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// Ends the browser that answers on the port, as a user closing it would:
// the window keeps no handle of the browser it started.
void close_browser(int port) {
  try {
    core::cdp_command(test::browser_ws_url(port), "Browser.close", std::nullopt, 5.0);
  } catch (const Error&) {
    // Gone already, or going.
  }
  test::eventually([port] { return !core::chrome_debug_available(port); }, 10.0);
}

class AssistantBrowser : public WindowTest {
 protected:
  void TearDown() override {
    if (started_port_) close_browser(started_port_);
    WindowTest::TearDown();
  }

  std::string eval(const std::string& script) const {
    return core::cdp_evaluate(int(window_->debug_port_value()), script);
  }
  bool title_is(const std::string& title) const {
    return test::settles([&] { return eval("document.title") == title; });
  }

  int started_port_ = 0;
};

TEST_F(AssistantBrowser, RoundTripThroughTheDemoPortal) {
  demo_portal::DemoPortal portal(demo_portal::default_scenario());
  portal.start(0);
  const demo_portal::Scenario& scenario = portal.scenario();
  if (test::chromium_headless()) platform::set_env("OLVARA_CHROMIUM_HEADLESS", "1");
  const int port = test::free_loopback_port();
  start_.chrome_path = text(test::chromium_wrapper_path());
  start_.debug_port = port;
  start_.login_url = portal.login_url();
  OlvaraLogApp& window = open();
  const auto& b = window.buttons();

  // "Steuerbaren Browser starten": a new browser on the port, with the login page.
  started_port_ = port;
  click_and_wait(b.start_controlled_chrome);
  EXPECT_EQ(log_lines().back(), "INFO: Steuerbarer Browser gestartet auf Port " +
                                    std::to_string(port) + " mit Profil " + text(dir_ / "profile") +
                                    ".");
  EXPECT_EQ(window.status(),
            "Steuerbarer Browser bereit. Der Batch fragt Zugangsdaten bei Bedarf ab.");
  EXPECT_TRUE(fs::exists(dir_ / "profile" / "Default" / "Preferences"));

  // The user logs in by hand.
  ASSERT_TRUE(
      test::log_in_by_hand(int(window.debug_port_value()), scenario.identity, scenario.password));
  ASSERT_TRUE(title_is("OLVARA Kundencenter - Alle Pakete"));

  // "Paketliste aus Browser": every package, the first one current, one line each.
  std::size_t before = log_lines().size();
  click_and_wait(b.take_package_from_controlled_chrome);
  std::vector<std::string> labels;
  for (const auto& package : scenario.packages)
    labels.push_back(package.name() + " [" + package.order_number + "]");
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_THAT(
      log_lines_since(before),
      ElementsAre("INFO: 3 OLVARA-Pakete aus steuerbarem Browser übernommen.",
                  "INFO: Paket: " + labels[0] + " - mustermann-shop.de, www.mustermann-shop.de",
                  "INFO: Paket: " + labels[1] + " - mustermann-cloud.net",
                  "INFO: Paket: " + labels[2] + " - mustermann-mail.de"));
  EXPECT_EQ(window.status(), "3 OLVARA-Pakete übernommen.");
  EXPECT_EQ(window.package_combo()->currentText().toStdString(), labels[0]);
  EXPECT_THAT(window.package_history(), ElementsAre("Shop", labels[0], labels[1], labels[2]));
  EXPECT_EQ(user_settings()["olvara_packages"].size(), 3u);
  EXPECT_EQ(user_settings()["current_package"], labels[0]);

  // "Paket öffnen" for the second package: the pop-up step, then the click.
  window.package_combo()->setEditText(QString::fromStdString(labels[1]));
  before = log_lines().size();
  click_and_wait(b.open_current_package_in_browser);
  EXPECT_THAT(log_lines_since(before),
              ElementsAre("INFO: Kein typischer Popup-Schließen-Button gefunden.",
                          "INFO: Paket im Browser angeklickt: " + labels[1]));
  EXPECT_EQ(window.status().toStdString(), "Paket geöffnet: " + labels[1]);
  ASSERT_TRUE(title_is("OLVARA Kundencenter - OLVARA Server Linux"));

  // "Statistik prüfen" on the package's page, recorded for the package.
  click_and_wait(b.check_statistics);
  EXPECT_EQ(log_lines().back(), "INFO: Für '" + labels[1] +
                                    "' ist in steuerbarem Browser eine "
                                    "Statistik-Schaltfläche sichtbar.");
  EXPECT_EQ(user_settings()["package_statuses"][labels[1]]["status"],
            "Statistik anzeigen gefunden");

  // "Verbindung prüfen" names the portal tab.
  click_and_wait(b.check_controlled_chrome);
  EXPECT_THAT(log_lines().back(),
              StartsWith("INFO: Steuerbarer Browser erreichbar: OLVARA Kundencenter - OLVARA "
                         "Server Linux - " +
                         portal.base_url() + "/olvara/kundencenter?"));
  EXPECT_EQ(window.status(), "Steuerbarer Browser erreichbar.");

  // Starting again finds the browser running and opens the login page in a new tab.
  const std::size_t tabs = core::chrome_debug_tabs(port).size();
  click_and_wait(b.start_controlled_chrome);
  EXPECT_EQ(log_lines().back(), "INFO: Steuerbarer Browser läuft bereits auf Port " +
                                    std::to_string(port) + "; Loginseite wurde geöffnet.");
  EXPECT_TRUE(test::eventually([&] { return core::chrome_debug_tabs(port).size() > tabs; }));
}

TEST_F(AssistantBrowser, StatisticsCheckOnAnEmptyPageReadsTheClipboard) {
  auto chromium = test::Chromium::start();  // an empty page
  start_.debug_port = chromium->port();
  OlvaraLogApp& window = open();
  clipboard_ = "Paket Shop: Statistik anzeigen";
  click_and_wait(window.buttons().check_statistics);
  EXPECT_EQ(log_lines().back(),
            "INFO: Für 'Shop' ist in Zwischenablage eine Statistik-Schaltfläche sichtbar.");
  EXPECT_EQ(window.status(), "Statistik anzeigen gefunden");
}

}  // namespace
