// The window's browser and package actions where no browser answers: what
// each button logs, which sources "Von OLVARA übernehmen" and "Statistik
// prüfen" fall back to, starting a browser that cannot start, removing
// entries from the package list, the choosers, and a window that stays
// responsive while a browser call waits for its time-outs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "assistant/number_field.hpp"
#include "assistant_window_test.hpp"
#include "core/defaults.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/package.hpp"
#include "platform/tcp.hpp"
#include "tests/support/chromium.hpp"

using namespace olvara;
using namespace olvara::assistant;
using namespace olvara::assistant::testing;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// The shared ending of the browser errors below. The expected lines join it to each action's own
// prefix, so a changed wording needs an edit only here.
constexpr const char* NO_TAB = "Kein steuerbarer Chrome-Tab gefunden.";

// Pins the window to a port where connecting fails, so the results don't depend on whether a
// controllable browser happens to run on the test machine.
class WindowActions : public WindowTest {
 protected:
  // A window whose port field names a loopback port where nothing listens.
  OlvaraLogApp& open_without_browser() {
    OlvaraLogApp& window = open();
    port_ = test::free_loopback_port();
    // The spy is set up before the port changes, and wait() counts only emissions that come after
    // it starts, so the save is expected from the event loop and not from within set_number().
    // Waiting for it here also matters to later tests: a save still pending would spoil their
    // checks that the user file or the save count stays unchanged.
    QSignalSpy saved(&window, &OlvaraLogApp::settings_saved);
    window.debug_port_field()->set_number(port_);
    EXPECT_TRUE(saved.wait(5000)) << "the port field's save";
    return window;
  }

  // Stays 0 until open_without_browser() picks a port; expected texts that contain it must be
  // built after that call.
  int port_ = 0;
};

// Each case compares all lines logged since its own click, so a surplus line fails the test just
// as a missing one does.
TEST_F(WindowActions, BrowserButtonsWithoutABrowser) {
  OlvaraLogApp& window = open_without_browser();
  const auto& b = window.buttons();
  // One side must be a std::string because + can't join two string literals. The text serves two
  // cases, since opening a package closes pop-ups first and logs the same failure.
  const std::string error = std::string("FEHLER: ") + "Popup-Prüfung fehlgeschlagen: " + NO_TAB;
  struct Case {
    QPushButton* button;
    std::vector<std::string> lines;
    std::string status;
  };
  // Built only after the window is open, as it holds the window's button pointers and the port
  // number.
  const std::vector<Case> cases = {
      {b.check_controlled_chrome,
       {"FEHLER: Keine Verbindung zu steuerbarem Browser auf Port " + std::to_string(port_) + "."},
       "Steuerbarer Browser nicht erreichbar."},
      {b.close_popups_in_browser, {error}, "Popup-Prüfung fehlgeschlagen."},
      // The pop-ups first, then the click, each with its line.
      {b.open_current_package_in_browser,
       {error, std::string("FEHLER: Paket konnte im Browser nicht geöffnet werden: ") + NO_TAB},
       "Paket öffnen fehlgeschlagen."},
      {b.take_package_from_controlled_chrome,
       {std::string("FEHLER: Paketliste konnte nicht aus Browser gelesen werden: ") + NO_TAB},
       "Chrome-Lesen fehlgeschlagen."},
  };
  for (const Case& c : cases) {
    // Remembers where this case starts, so lines from earlier cases aren't compared again.
    const std::size_t before = log_lines().size();
    click_and_wait(c.button);
    EXPECT_EQ(log_lines_since(before), c.lines) << c.button->text().toStdString();
    EXPECT_EQ(window.status().toStdString(), c.status);
    // The call ran on a pool thread that Qt ends by itself after a pause:
    // it freed its HTTP client handle at the call's end.
    EXPECT_EQ(core::http_thread_handles(), 0u) << c.button->text().toStdString();
  }
  EXPECT_EQ(window.package_combo()->currentText(), "Shop") << "nothing taken over";

  // The port is held to its range and written back before it is used.
  window.debug_port_field()->editor()->setText("70000");
  // setText() on the inner editor doesn't count as finished editing, so the click itself has to
  // bring the value into range: 70000 becomes 65535, the highest TCP port, and the error line must
  // name that corrected number.
  click_and_wait(b.check_controlled_chrome);
  EXPECT_EQ(window.debug_port_field()->text(), "65535");
  EXPECT_EQ(log_lines().back(), "FEHLER: Keine Verbindung zu steuerbarem Browser auf Port 65535.");
}

// Goes through the sources from the weakest to the strongest and leaves the weaker ones in place:
// the window titles stay set when the clipboard is filled. Each step thereby proves precedence,
// not just that the source works.
TEST_F(WindowActions, TakingAPackageFallsBackToClipboardAndWindowTitles) {
  OlvaraLogApp& window = open_without_browser();
  QPushButton* take = window.buttons().take_package_from_olvara_page;

  // Nothing anywhere: the information box, and nothing changes.
  const std::string user_before = test::read_file(user_file());
  const std::size_t before = log_lines().size();
  click_and_wait(take);
  EXPECT_THAT(asked_, ElementsAre("Paketname übernehmen"));
  EXPECT_THAT(information_, StartsWith("Ich konnte keinen Paketnamen erkennen. Markiere"));
  EXPECT_EQ(log_lines().size(), before);
  EXPECT_EQ(window.package_combo()->currentText(), "Shop");
  EXPECT_THAT(window.package_history(), ElementsAre("Shop"));
  // Gives a delayed save time to reach the disk; comparing the file at once would pass even if a
  // save were on its way.
  QTest::qWait(300);
  EXPECT_EQ(test::read_file(user_file()), user_before);

  // A portal window's title.
  window_titles_ = {"Editor", "kunde-beispiel.de | OLVARA Kundencenter - Google Chrome"};
  // The unrelated title "Editor" is passed over, and of the portal title only the part before the
  // bar is taken.
  click_and_wait(take);
  EXPECT_EQ(window.package_combo()->currentText(), "kunde-beispiel.de");
  EXPECT_THAT(log_lines_since(log_lines().size() - 2),
              ElementsAre("INFO: Paket gespeichert: kunde-beispiel.de",
                          "INFO: Paket aus OLVARA-Browserfenster übernommen: kunde-beispiel.de"));

  // A copied name comes before the window titles.
  clipboard_ = "Paketname: Mein Shop";
  // The label "Paketname:" is cut off, which leaves "Mein Shop", although the portal title from
  // the step before is still on offer.
  click_and_wait(take);
  EXPECT_EQ(log_lines().back(), "INFO: Paket aus Zwischenablage übernommen: Mein Shop");

  // A copied package list comes before a single name.
  clipboard_ = QString::fromStdString(
      test::read_file(fs::path(OLVARA_SOURCE_DIR) / "tests" / "fixtures" / "package_list.txt"));
  // The expected labels come from the parser itself, so this part checks what the window does with
  // the packages and not how the text is parsed. The ASSERT on the size guards the indexing
  // further down.
  const std::vector<core::OlvaraPackage> packages =
      core::parse_olvara_packages(clipboard_.toStdString());
  ASSERT_EQ(packages.size(), 2u);
  const std::size_t before_list = log_lines().size();
  click_and_wait(take);
  const auto lines = log_lines_since(before_list);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "INFO: 2 OLVARA-Pakete aus Zwischenablage übernommen.");
  EXPECT_EQ(lines[1],
            "INFO: Paket: " + packages[0].label() + " - mueller-bau.de, mail.mueller-bau.de");
  EXPECT_EQ(window.status(), "2 OLVARA-Pakete übernommen.");
  // The first package of the list becomes the current one; both are appended to the history,
  // behind the names taken over earlier.
  EXPECT_EQ(window.package_combo()->currentText().toStdString(), packages[0].label());
  EXPECT_THAT(window.package_history(), ElementsAre("Shop", "kunde-beispiel.de", "Mein Shop",
                                                    packages[0].label(), packages[1].label()));
  EXPECT_EQ(combo_items(), window.package_history());
  EXPECT_EQ(user_settings()["current_package"], packages[0].label());
  EXPECT_EQ(user_settings()["olvara_packages"].size(), 2u);
}

// With no tab to read, the check searches the clipboard text and records the result under the
// current package, Shop.
TEST_F(WindowActions, StatisticsCheckWithoutABrowserReadsTheClipboard) {
  OlvaraLogApp& window = open_without_browser();
  struct Case {
    const char* clipboard;
    std::string line;
    std::string status;
  };
  // The first text matches although a line break, spaces and capitals separate it from "Statistik
  // anzeigen"; the second doesn't, because the gap between the two words is missing altogether.
  const Case cases[] = {
      {"Paket Shop\nStatistik\n  ANZEIGEN\n",
       "INFO: Für 'Shop' ist in Zwischenablage eine Statistik-Schaltfläche sichtbar.",
       "Statistik anzeigen gefunden"},
      {"Statistikanzeigen",
       "INFO: Für 'Shop' wurde in Zwischenablage keine 'Statistik anzeigen'-Schaltfläche gefunden.",
       "Keine Statistik anzeigen gefunden"},
  };
  // Both cases write to the same "Shop" entry, so the second also shows that a new result replaces
  // the stored one.
  for (const Case& c : cases) {
    clipboard_ = c.clipboard;
    click_and_wait(window.buttons().check_statistics);
    EXPECT_EQ(log_lines().back(), c.line);
    EXPECT_EQ(window.status().toStdString(), c.status);
    // Recorded for the package in both settings files.
    EXPECT_EQ(user_settings()["package_statuses"]["Shop"]["status"], c.status);
    EXPECT_EQ(Json::parse(test::read_file(archive_file()))["package_statuses"]["Shop"]["status"],
              c.status);
  }
}

TEST_F(WindowActions, StartingABrowserThatIsMissingOrCannotStart) {
  OlvaraLogApp& window = open_without_browser();
  QSignalSpy saved(&window, &OlvaraLogApp::settings_saved);
  const std::string user_before = test::read_file(user_file());

  // Nothing at the browser path: the box before anything is saved or started.
  window.buttons().start_controlled_chrome->click();
  // Checked directly after the click: a started browser call would show as busy here, before its
  // result arrives.
  EXPECT_FALSE(window.browser_busy());
  EXPECT_THAT(asked_, ElementsAre("Chrome nicht gefunden"));
  EXPECT_EQ(information_, "Chrome wurde nicht gefunden:\n" + text(dir_ / "chrome"));
  // Leaves time for a delayed save, so that the zero count and the unchanged file mean something.
  QTest::qWait(300);
  EXPECT_EQ(saved.count(), 0);
  EXPECT_EQ(test::read_file(user_file()), user_before);
  EXPECT_FALSE(fs::exists(dir_ / "profile"));

  // A file that cannot be run: the error line and the box "Chrome starten".
  test::write_file(dir_ / "chrome", "kein Programm");
  // Replaces the permissions with read and write only. The file now exists, which gets it past the
  // "nicht gefunden" box, but the system refuses to execute it, so the failure comes from the
  // start itself.
  fs::permissions(dir_ / "chrome", fs::perms::owner_read | fs::perms::owner_write);
  click_and_wait(window.buttons().start_controlled_chrome);
  EXPECT_THAT(log_lines().back(),
              StartsWith("FEHLER: Steuerbarer Browser konnte nicht gestartet werden: "));
  EXPECT_THAT(asked_, ElementsAre("Chrome nicht gefunden", "Chrome starten"));
  // Compares the log line with the box's text instead of a fixed string, since the reason at the
  // end comes from the failed start and isn't spelled out in this test.
  EXPECT_EQ("FEHLER: Steuerbarer Browser konnte nicht gestartet werden: " + information_,
            log_lines().back());
  EXPECT_GE(saved.count(), 1) << "saved before the start";
  EXPECT_TRUE(fs::exists(dir_ / "profile" / "Default" / "Preferences")) << "the profile stays";
}

TEST_F(WindowActions, RemovingEntriesHidesThem) {
  // Must be written before open(), which reads it. Blog comes from this file, while Shop joins the
  // history on opening.
  test::write_file(user_file(), R"({"packages": ["Blog"]})");
  OlvaraLogApp& window = open();
  ASSERT_THAT(window.package_history(), ElementsAre("Blog", "Shop"));

  // The Delete key in the box removes the current entry.
  QTest::keyClick(window.package_combo()->lineEdit(), Qt::Key_Delete);
  // The remaining entry moves up to be the current one.
  EXPECT_EQ(window.package_combo()->currentText(), "Blog");
  EXPECT_THAT(window.package_history(), ElementsAre("Blog"));
  EXPECT_EQ(combo_items(), std::vector<std::string>{"Blog"});
  EXPECT_EQ(log_lines().back(),
            "INFO: Auswahleintrag gelöscht: Shop. Paketordner auf der Festplatte wurde nicht "
            "entfernt.");
  EXPECT_EQ(window.status(), "Auswahleintrag gelöscht: Shop");

  // The menu's entry removes the last one.
  window.remove_package_entry_action()->trigger();
  // With no entry left the field falls back to "Paket-1", which is only text in the edit field:
  // the list itself has no items.
  EXPECT_EQ(window.package_combo()->currentText(), "Paket-1");
  EXPECT_TRUE(window.package_history().empty());
  EXPECT_EQ(window.package_combo()->count(), 0);
  EXPECT_EQ(user_settings()["packages"], Json::array());
  // Removed names are kept in the order of their removal. Emptying "packages" alone wouldn't
  // record that Shop is unwanted while its folder still exists.
  EXPECT_EQ(user_settings()["hidden_packages"], Json::array({"Shop", "Blog"}));

  // Reloaded, the names stay away although the folder is still there.
  EXPECT_TRUE(fs::is_directory(package_dir("Shop")));
  window.refresh_package_history();
  EXPECT_THAT(window.package_history(), ::testing::Not(::testing::Contains("Shop")));
  // Ends the old window, so the reference "window" is dead from here on and the checks go through
  // window_. The start package is changed so that the new window isn't asked to open Shop again.
  window_.reset();
  start_.package = "Paket-1";
  open();
  EXPECT_THAT(window_->package_history(), ::testing::Not(::testing::Contains("Shop")));
  EXPECT_THAT(window_->package_history(), ::testing::Not(::testing::Contains("Blog")));
}

TEST_F(WindowActions, FolderLoginPageAndChoosers) {
  // The browser chooser opens where the default browser would be found.
  const fs::path found = dir_ / "local" / "ms-playwright" / "chromium-1200" / "chrome-win64";
  test::write_file(found / "chrome.exe", "");
  OlvaraLogApp& window = open();
  const auto& b = window.buttons();

  b.open_current_package_folder->click();
  EXPECT_THAT(opened_, ElementsAre(package_dir("Shop")));
  // Opening the folder saves the package first, hence this line.
  EXPECT_EQ(log_lines().back(), "INFO: Paket gespeichert: Shop");

  b.open_login->click();
  EXPECT_THAT(opened_urls_, ElementsAre("https://portal.example/login"));
  EXPECT_EQ(log_lines().back(), "INFO: Öffne Loginseite: https://portal.example/login");
  EXPECT_EQ(window.status(),
            "Loginseite geöffnet. Bitte im Browser manuell einloggen und Logfile-Download "
            "auslösen.");
  // The throwing opener is put in place before a new window is opened; "window" and "b" belong to
  // the destroyed one, so the rest uses "again".
  services_.open_url = [](const std::string&) { throw OsError("kein Standardbrowser"); };
  window_.reset();
  OlvaraLogApp& again = open();
  // A field with nothing but spaces counts as empty, and the default address is used. It is logged
  // before the attempt, so the failure line follows it.
  again.login_url_field()->setText("  ");
  again.buttons().open_login->click();
  EXPECT_THAT(log_lines_since(log_lines().size() - 2),
              ElementsAre("INFO: Öffne Loginseite: " + std::string(core::DEFAULT_LOGIN_URL),
                          "FEHLER: Loginseite konnte nicht geöffnet werden: kein Standardbrowser"));

  chosen_ = QString::fromStdString(text(dir_ / "bin" / "chrome"));
  again.buttons().choose_chrome_path->click();
  EXPECT_EQ(asked_.back(), "chrome.exe wählen");
  EXPECT_EQ(asked_at_.back(), text(found));
  EXPECT_EQ(filters_.join('|'), "Chrome (chrome.exe)|Alle Dateien (*.*)");
  EXPECT_EQ(again.chrome_path_field()->text().toStdString(), text(dir_ / "bin" / "chrome"));
  EXPECT_EQ(user_settings()["chrome_path"], text(dir_ / "bin" / "chrome"));
  EXPECT_EQ(log_lines().back(), "INFO: Chrome-Pfad gesetzt: " + text(dir_ / "bin" / "chrome"));

  // The trailing slash is there on purpose: "profil2/" has to be stored and logged as "profil2".
  chosen_ = QString::fromStdString(text(dir_ / "profil2") + "/");
  again.buttons().choose_browser_profile->click();
  EXPECT_EQ(asked_.back(), "Chrome-Profilordner wählen");
  EXPECT_EQ(asked_at_.back(), text(dir_ / "profile")) << "opens at the field as typed";
  EXPECT_EQ(user_settings()["browser_profile"], text(dir_ / "profil2"));
  EXPECT_EQ(log_lines().back(),
            "INFO: Steuerbares Chrome-Profil gesetzt: " + text(dir_ / "profil2"));

  chosen_.reset();  // cancelled: nothing changes
  again.buttons().choose_chrome_path->click();
  EXPECT_EQ(again.chrome_path_field()->text().toStdString(), text(dir_ / "bin" / "chrome"));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  // Grows for as long as the filter is installed; the test copies it while a call runs to leave
  // out later paints.
  int count = 0;
  // Returning false passes the event on. With true the label would never be drawn, and the test
  // would disturb what it measures.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// Clicks once, then lets a timer on the window's own thread measure whether events and painting go
// on until the call finishes.
TEST_F(WindowActions, ASlowBrowserCallLeavesTheWindowResponsive) {
  // A port that takes connections and never answers: each DevTools request
  // waits for its time-out.
  platform::TcpListener silent = platform::TcpListener::listen_loopback(0);
  OlvaraLogApp& window = open();
  window.show();
  // Paint events reach only a window that is on screen, so the counts below would stay at zero
  // without this.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.debug_port_field()->set_number(silent.port());

  PaintCounter paints;
  // The counter is destroyed before the window, which the fixture holds; Qt then drops the filter
  // by itself.
  window.status_label()->installEventFilter(&paints);
  int ticks_while_busy = 0;
  int paints_while_busy = 0;
  QTimer ticker;
  // Ticks count only during the call. Each one also requests a repaint, since an unchanged label
  // would otherwise give nothing to count. The lambda refers to the locals above, which outlive
  // the timer because it is declared after them.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!window.browser_busy()) return;
    ++ticks_while_busy;
    paints_while_busy = paints.count;
    window.status_label()->update();
  });
  ticker.start(20);

  const std::string popups_failed = std::string("FEHLER: Popup-Prüfung fehlgeschlagen: ") + NO_TAB;
  // Set up before the click so the finishing signal can't be missed.
  QSignalSpy finished(&window, &OlvaraLogApp::browser_call_finished);
  window.buttons().open_current_package_in_browser->click();
  ASSERT_TRUE(window.browser_busy());
  for (QPushButton* button : window.browser_buttons()) {
    EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
  }
  EXPECT_TRUE(window.buttons().start_watch->isEnabled());
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);

  // The pop-up step's line arrives while the click still waits.
  QTRY_VERIFY_WITH_TIMEOUT(logged(popups_failed), 15000);
  // Still busy after the first line: each step's message is delivered when it occurs, not gathered
  // until the end.
  EXPECT_TRUE(window.browser_busy());

  // The count is checked first because wait() would ignore a signal that has already arrived and
  // run into its limit.
  ASSERT_TRUE(finished.count() == 1 || finished.wait(15000));
  EXPECT_THAT(
      log_lines_since(log_lines().size() - 2),
      ElementsAre(popups_failed,
                  std::string("FEHLER: Paket konnte im Browser nicht geöffnet werden: ") + NO_TAB));
  // At one tick per 20 ms, 20 ticks stand for about 400 ms of running event loop. The paint limit
  // is lower because Qt merges several pending update() calls into one paint event.
  EXPECT_GE(ticks_while_busy, 20) << "the event loop stood still";
  EXPECT_GE(paints_while_busy, 5) << "the window was not drawn";
  for (QPushButton* button : window.browser_buttons()) EXPECT_TRUE(button->isEnabled());
  // No override cursor may be left over, so each one set for the call must have been restored.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
