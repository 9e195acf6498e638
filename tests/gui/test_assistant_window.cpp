// The assistant's window on Qt's offscreen platform: layout, settings saves,
// package state, the download watch and the imports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "assistant/app_window.hpp"
#include "assistant/number_field.hpp"
#include "assistant_window_test.hpp"
#include "core/archive.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"

using namespace olvara;
using namespace olvara::assistant;
using namespace olvara::assistant::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Drives the window through its fields, buttons and methods, and reads the effects from the table
// rows, the log lines and the files in the scratch folder. Changes to start_ and services_ come
// before open(), which builds the window from them and waits for its start-up save. Edits are
// saved after a delay, so tests wait for settings_saved. Scans are called directly and advance()
// moves the program's clock, so a download can settle without real waiting. Imports run beside the
// event loop, and wait_for_imports() turns that loop until they are done.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The order counts: keys_of keeps the order of the file, and vectors are compared element by
// element. A new setting has to be entered here at the place where it is written.
const std::vector<std::string> USER_KEYS = {"app",
                                            "version",
                                            "login_url",
                                            "download_dir",
                                            "archive_dir",
                                            "current_package",
                                            "packages",
                                            "olvara_packages",
                                            "package_statuses",
                                            "hidden_packages",
                                            "scan_seconds",
                                            "chrome_path",
                                            "debug_port",
                                            "browser_profile",
                                            "updated_at"};

// Makes a folder unlistable for this thread: no permissions, and, when the
// test runs as root, without the capabilities that let root read it anyway.
// Everything is restored at the end.
class UnlistableFolder {
 public:
  // Mode 0 is enough for an ordinary user, while root gets past it through capabilities. Those are
  // dropped for the calling thread, since the pid in header_ stays 0; threads started from it
  // afterwards inherit the reduced set.
  explicit UnlistableFolder(const fs::path& folder) : folder_(folder) {
    ::chmod(folder_.c_str(), 0);
    // Version 3 describes 64 capabilities in two 32-bit halves, which is why the data arrays have
    // two elements. The kernel rejects a header without a known version.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::geteuid() == 0 && ::syscall(SYS_capget, &header_, saved_) == 0) {
      // Changes go into a copy, so saved_ keeps the full state for the destructor.
      __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
      // Both capabilities have numbers below 32 and so lie in the first half. Only the effective
      // set is cut; the permitted set still holds them, which is what allows the destructor to
      // raise them again.
      reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      // Stays false if the call fails, so the destructor restores capabilities only after a real
      // change.
      dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
  }
  // Runs at the end of the test body, before TearDown, which has to list the folder again to
  // delete it. The mode becomes 0755 whatever it was before.
  ~UnlistableFolder() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    ::chmod(folder_.c_str(), 0755);
  }
  // Whether the folder really cannot be listed now.
  bool works() const {
    // Tries a real listing, because neither chmod nor the capability call tells whether access is
    // truly gone. The error_code form reports the refusal without throwing.
    std::error_code ec;
    fs::directory_iterator it(folder_, ec);
    return bool(ec);
  }

 private:
  fs::path folder_;
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// Compares beginnings because the messages searched for end in a reason that the tests leave open.
// The cast gives an unsigned count that compares with 1u without a sign warning.
std::size_t count_starting(const std::vector<std::string>& lines, const std::string& start) {
  return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with(start);
  }));
}

}  // namespace

TEST_F(WindowTest, LayoutAsDesigned) {
  // Both values lie outside the fields' ranges: 1 is below the minimum of 2, and 70000 is above
  // the maximum of 65535.
  start_.scan_seconds = 1;
  start_.debug_port = 70000;
  OlvaraLogApp& window = open();
  window.show();
  // Sizes and column widths are read only once the window is really on the screen and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(window.windowTitle(), "OLVARA Log Assistent 1.7.0");
  EXPECT_EQ(window.size(), QSize(1060, 780));
  EXPECT_EQ(window.minimumSize(), QSize(860, 660));
  auto* title = window.findChild<QLabel*>("header_title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "OLVARA Log Assistent");
  EXPECT_EQ(title->font().family(), "Segoe UI");
  EXPECT_EQ(title->font().pointSize(), 16);
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(window.status(), "Bereit.");

  QStringList groups;
  for (auto* group : window.findChildren<QGroupBox*>()) groups << group->title();
  // Joining the titles checks their number, their text and their order in one comparison.
  EXPECT_EQ(groups.join('|'), "1. Login im Browser|2. Paket und Ordner|Ablauf|3. Import");
  EXPECT_THAT(window.findChild<QLabel*>("steps")->text().toStdString(),
              ::testing::StartsWith("1. 'Steuerbaren Browser starten' und dort manuell "
                                    "einloggen.  2. Auf 'Alle Pakete' gehen"));

  // Start values shown: the interval raised to 2, the port to no upper limit.
  EXPECT_EQ(window.scan_seconds_field()->text(), "2");
  // The maximum of 65535 does not cut the start value.
  EXPECT_EQ(window.debug_port_field()->text(), "70000");
  EXPECT_EQ(window.scan_seconds_field()->minimum(), 2);
  EXPECT_EQ(window.scan_seconds_field()->maximum(), 120);
  EXPECT_EQ(window.debug_port_field()->minimum(), 1024);
  EXPECT_EQ(window.debug_port_field()->maximum(), 65535);
  EXPECT_EQ(window.package_combo()->currentText(), "Shop");
  EXPECT_EQ(window.download_dir_field()->text().toStdString(), text(downloads()));

  // The results table: headings, fixed widths, the extra width to the last three.
  QTreeWidget* table = window.table();
  QStringList headings;
  for (int i = 0; i < table->columnCount(); ++i) headings << table->headerItem()->text(i);
  EXPECT_EQ(headings.join('|'), "Zeit|Status|Paket|Datei|Detail");
  EXPECT_EQ(table->header()->sectionSize(0), 130);
  EXPECT_EQ(table->header()->sectionSize(1), 110);
  // These columns share the spare width, so their widths have lower bounds rather than fixed
  // values.
  EXPECT_GE(table->header()->sectionSize(2), 150);
  EXPECT_GE(table->header()->sectionSize(4), 380);

  // Every button is ready, those of the browser actions too.
  const auto& b = window.buttons();
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
  }
  EXPECT_EQ(window.browser_buttons().size(), 7u);
  EXPECT_EQ(b.check_controlled_chrome->text(), "Verbindung prüfen");
  EXPECT_EQ(b.check_statistics->text(), "Statistik prüfen");
  EXPECT_TRUE(b.start_watch->isEnabled());
  EXPECT_EQ(b.quit->text(), "Beenden");

  // The open_folder service records the paths, so the order of the clicks is the order in opened_.
  b.open_download_dir->click();
  b.open_archive_dir->click();
  EXPECT_THAT(opened_, ElementsAre(downloads(), archive_root()));

  // A right click on the package box focuses it and opens its menu.
  window.activateWindow();
  // A widget has focus only in an active window, so the focus check below depends on this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Moves the focus away first; otherwise the package box might have it already and the check
  // would prove nothing.
  window.buttons().quit->setFocus();
  QTest::mouseClick(window.package_combo()->lineEdit(), Qt::RightButton);
  EXPECT_TRUE(window.package_combo()->hasFocus() || window.package_combo()->lineEdit()->hasFocus());
  // Polled, since the menu may open only after the click has been handled.
  QTRY_VERIFY(window.package_menu()->isVisible());
  EXPECT_EQ(window.package_menu()->actions().at(0)->text(), "Auswahleintrag löschen");
  // An open popup would keep grabbing mouse and keyboard input.
  window.package_menu()->close();
}

TEST_F(WindowTest, ParameterHelp) {
  OlvaraLogApp& window = open();
  window.buttons().parameter_help->click();
  EXPECT_THAT(asked_, ElementsAre("Parameter-Hilfe"));
  const QStringList lines = QString::fromStdString(information_).split('\n');
  // Splitting at the final line break yields an empty last piece. The checks below go by index, so
  // a line added to the help shifts those after it.
  ASSERT_EQ(lines.size(), 24);  // 23 lines, each ending with a line break
  EXPECT_EQ(lines[0], "Beispiele:");
  EXPECT_EQ(
      lines[4],
      R"(OlvaraLogAssistent.exe --download-dir "%USERPROFILE%\Downloads" --archive-dir "E:\olvara-logs\archive")");
  EXPECT_EQ(lines[8], "Parameter:");
  EXPECT_EQ(lines[9], "--download-dir ORDNER       Browser-Downloadordner");
  EXPECT_EQ(lines[15].toStdString(), "--login-url URL             Loginseite, Standard: " +
                                         std::string(core::DEFAULT_LOGIN_URL));
  EXPECT_EQ(lines[18],
            "--import-existing           Vorhandene passende Downloads beim Start importieren");
  EXPECT_EQ(lines[22],
            "Paketlisten und Statistikstatus kann die App direkt aus diesem Browser lesen.");
  EXPECT_EQ(lines[23], "");
}

TEST_F(WindowTest, StartSavesBothFilesAndCreatesThePackageFolders) {
  // The file has an unknown key, "fremd", and lacks most of the known ones. The save completes the
  // set and drops the unknown key, as the exact comparison of the keys shows, but keeps the
  // package list, the hidden names and the statuses.
  test::write_file(user_file(),
                   R"({"olvara_packages": [{"name": "OLVARA Web", "order_number": "12345"}],
    "hidden_packages": ["Alt"], "fremd": 1, "package_statuses": {"x": {"status": "s"}}})");
  open();
  const Json user = user_settings();
  EXPECT_EQ(keys_of(user), USER_KEYS);
  EXPECT_EQ(user["app"], "OLVARA Log Assistent");
  EXPECT_EQ(user["login_url"], "https://portal.example/login");
  EXPECT_EQ(user["download_dir"], text(downloads()));
  EXPECT_EQ(user["current_package"], "Shop");
  // A listed package appears as its name with the order number in brackets, followed by the
  // current package, which the list did not contain.
  EXPECT_EQ(user["packages"], Json::array({"OLVARA Web [12345]", "Shop"}));
  EXPECT_EQ(user["olvara_packages"][0]["order_number"], "12345");
  EXPECT_EQ(user["hidden_packages"], Json::array({"Alt"}));
  EXPECT_EQ(user["package_statuses"]["x"]["status"], "s");
  EXPECT_EQ(user["scan_seconds"], 2);
  EXPECT_EQ(user["debug_port"], 9223);
  EXPECT_EQ(Json::parse(test::read_file(archive_file()))["current_package"], "Shop");
  EXPECT_TRUE(fs::is_directory(package_dir("Shop") / "imported"));
  EXPECT_TRUE(fs::is_directory(package_dir("Shop") / "extracted"));
}

TEST_F(WindowTest, ABurstOfEditsEndsInOneSave) {
  OlvaraLogApp& window = open();
  QSignalSpy saved(&window, &OlvaraLogApp::settings_saved);
  window.login_url_field()->clear();
  // Sends one key after another, so the field changes with each character and each change asks for
  // a save.
  QTest::keyClicks(window.login_url_field(), "https://neu.example/login");
  window.scan_seconds_field()->editor()->setText("9");
  window.debug_port_field()->editor()->setText("9300");
  EXPECT_EQ(saved.count(), 0) << "nothing saved before the delay ran out";
  // The file still has the value from the start-up save.
  EXPECT_EQ(user_settings()["login_url"], "https://portal.example/login");

  // The long limit only helps slow machines; the wait ends as soon as the save is reported.
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000);
  // Keeps the event loop turning, so that a second save would have the chance to show up.
  QTest::qWait(400);
  EXPECT_EQ(saved.count(), 1) << "one save for the whole burst";
  const Json user = user_settings();
  EXPECT_EQ(keys_of(user), USER_KEYS);
  EXPECT_EQ(user["login_url"], "https://neu.example/login");
  EXPECT_EQ(user["scan_seconds"], 9);
  EXPECT_EQ(user["debug_port"], 9300);
  EXPECT_EQ(user["packages"], Json::array({"Shop"}));
}

TEST_F(WindowTest, NumberFieldsWithOtherTextSaveTheirLastWholeNumber) {
  OlvaraLogApp& window = open();
  QSignalSpy saved(&window, &OlvaraLogApp::settings_saved);
  window.scan_seconds_field()->editor()->setText("7");
  // The last text that was a whole number is what counts, so 7 is saved although the field now
  // shows words. The emptied port field falls back to its start value, 9223, in the same way.
  window.scan_seconds_field()->editor()->setText("7 Sekunden");
  window.debug_port_field()->editor()->setText("");
  // Blanks count as no address, so the default login address is saved.
  window.login_url_field()->setText("   ");
  QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000);
  const Json user = user_settings();
  EXPECT_EQ(user["scan_seconds"], 7);
  EXPECT_EQ(user["debug_port"], 9223);
  EXPECT_EQ(user["login_url"], std::string(core::DEFAULT_LOGIN_URL));
  EXPECT_EQ(window.scan_seconds_field()->text(), "7 Sekunden") << "the field keeps the text";

  // The arrows step from a number within the range and from other text to its lower end.
  window.scan_seconds_field()->stepBy(1);
  EXPECT_EQ(window.scan_seconds_field()->text(), "2");
  window.scan_seconds_field()->editor()->setText("120");
  // At the maximum of 120 a further step changes nothing.
  window.scan_seconds_field()->stepBy(1);
  EXPECT_EQ(window.scan_seconds_field()->text(), "120");
}

TEST_F(WindowTest, ClosingWithASaveScheduledSavesOnce) {
  OlvaraLogApp& window = open();
  QSignalSpy saved(&window, &OlvaraLogApp::settings_saved);
  // Schedules a delayed save that is still waiting when the window closes.
  window.package_combo()->setEditText("Blog ");
  window.on_close();
  // Checked without turning the event loop, so the save has to happen inside on_close itself.
  EXPECT_EQ(saved.count(), 1);
  EXPECT_FALSE(window.isVisible());
  QTest::qWait(400);
  EXPECT_EQ(saved.count(), 1) << "the scheduled save never runs";
  // The name is saved without its trailing blank and added to the package list behind "Shop".
  EXPECT_EQ(user_settings()["current_package"], "Blog");
  EXPECT_EQ(user_settings()["packages"], Json::array({"Shop", "Blog"}));
}

TEST_F(WindowTest, SavesNormaliseThePackageField) {
  OlvaraLogApp& window = open();
  QSignalSpy saved(&window, &OlvaraLogApp::settings_saved);
  // Runs of blanks become one, blanks at the ends go, and so does the blank after a hyphen, while
  // the one before it stays. An empty field becomes the default package.
  for (auto [typed, normalised] :
       {std::pair{"Mein  Shop - Test ", "Mein Shop -Test"}, std::pair{"", "Paket-1"}}) {
    // The spy gathers signals over the whole test, so it is emptied for each name to count from
    // zero.
    saved.clear();
    window.package_combo()->setEditText(typed);
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000);
    EXPECT_EQ(window.package_combo()->currentText(), normalised);
    EXPECT_EQ(user_settings()["current_package"], normalised);
    // Writing the normalised name back changes the field, which could count as an edit. This gives
    // such a second save time to appear.
    QTest::qWait(300);
    EXPECT_EQ(saved.count(), 1) << "the normalising write schedules no further save";
  }
  // Each delayed save also recorded the package in the archive settings file.
  EXPECT_EQ(Json::parse(test::read_file(archive_file()))["packages"],
            Json::array({"Shop", "Mein Shop -Test", "Paket-1"}));
}

TEST_F(WindowTest, UnwritableSettingsFilesAreLoggedAndTheWindowGoesOn) {
  OlvaraLogApp& window = open();
  // A folder where each file should be makes its rename fail.
  fs::remove(user_file());
  // The entry inside keeps the folder from being empty, so nothing can simply replace it by a
  // file.
  fs::create_directories(user_file() / "im-weg");
  fs::remove(archive_file());
  fs::create_directories(archive_file() / "im-weg");
  window.login_url_field()->setText("https://anders.example/login");
  // Saves at once, without the delay that follows an edit, so the log can be read on the next
  // line.
  window.save_settings();
  const auto lines = log_lines();
  // Guards the index below, which would wrap around with fewer than two lines. The archive file is
  // tried first and the user file after it, even though the first one failed.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(
      lines[lines.size() - 2],
      ::testing::StartsWith("FEHLER: Archiv-Einstellungen konnten nicht gespeichert werden: "));
  EXPECT_EQ(lines.back(), "FEHLER: Benutzerprofil-Einstellungen konnten nicht gespeichert werden.");
  EXPECT_EQ(window.login_url_field()->text(), "https://anders.example/login");

  // The next save tries again.
  fs::remove_all(user_file());
  window.save_settings();
  EXPECT_EQ(user_settings()["login_url"], "https://anders.example/login");
}

TEST_F(WindowTest, PackageHistoryAndRememberedPackage) {
  test::write_file(user_file(), R"({"packages": ["Straße", "Blog"]})");
  OlvaraLogApp& window = open();
  // Saved names come first in their saved order, then the current package, since the file does not
  // contain it.
  EXPECT_THAT(window.package_history(), ElementsAre("Straße", "Blog", "Shop"));
  // Names are compared without regard to case, with "ß" equal to "SS", so no entry is added and
  // the stored spelling stays.
  EXPECT_THAT(window.merged_package_names("STRASSE"), ElementsAre("Straße", "Blog", "Shop"));
  // A new name is tidied and put at the end of the result, but not remembered: the box still has
  // three entries afterwards.
  EXPECT_THAT(window.merged_package_names(" Neu  Paket"),
              ElementsAre("Straße", "Blog", "Shop", "Neu Paket"));
  EXPECT_EQ(window.package_combo()->count(), 3);

  window.package_combo()->setEditText("Neu");
  // This does store the name, which is why the box then has four entries.
  window.remember_current_package();
  EXPECT_EQ(log_lines().back(), "INFO: Paket gespeichert: Neu");
  EXPECT_EQ(window.status(), "Paket aktiv: Neu");
  EXPECT_EQ(window.package_combo()->count(), 4);
  EXPECT_EQ(window.package_combo()->currentText(), "Neu") << "the list leaves the text alone";
}

TEST_F(WindowTest, ChoosingFolders) {
  OlvaraLogApp& window = open();
  // The "." in the middle gives the path a form that has to be tidied, so the expected texts go
  // through field_path_text as well.
  fs::path other_downloads = dir_ / "andere" / "." / "downloads";
  chosen_ = QString::fromStdString(text(other_downloads));
  window.buttons().choose_download_dir->click();
  EXPECT_EQ(window.download_dir_field()->text().toStdString(),
            core::field_path_text(text(other_downloads)));
  // Read right after the click: choosing a folder saves without waiting for the delay.
  EXPECT_EQ(user_settings()["download_dir"], core::field_path_text(text(other_downloads)));
  EXPECT_EQ(log_lines().back(),
            "INFO: Downloadordner gesetzt: " + core::field_path_text(text(other_downloads)));

  // Another archive root: its package list is offered and the package's folders are made there.
  const fs::path other_root = dir_ / "archiv2";
  test::write_file(other_root / std::string(core::CONFIG_FILE_NAME), R"({"packages": ["Fremd"]})");
  chosen_ = QString::fromStdString(text(other_root));
  window.buttons().choose_archive_dir->click();
  EXPECT_TRUE(fs::is_directory(other_root / "pakete" / "Shop" / "imported"));
  // The names offered are the current package and those of the new archive, with the current one
  // in front.
  EXPECT_THAT(window.package_history(), ElementsAre("Shop", "Fremd"));
  EXPECT_EQ(user_settings()["archive_dir"], text(other_root));
  EXPECT_EQ(log_lines().back(), "INFO: Archivordner gesetzt: " + text(other_root));

  chosen_.reset();  // cancelled: nothing changes
  window.buttons().choose_download_dir->click();
  // The third title shows that the chooser did open and that the cancelled choice, not a missing
  // dialog, left the field alone.
  EXPECT_THAT(asked_, ElementsAre("Browser-Downloadordner wählen", "Lokales Archiv wählen",
                                  "Browser-Downloadordner wählen"));
  EXPECT_EQ(window.download_dir_field()->text().toStdString(),
            core::field_path_text(text(other_downloads)));
}

// --- Watching and import ----------------------------------------------------

TEST_F(WindowTest, AFinishedDownloadIsImportedByTheSecondScan) {
  // Follows a file through the watch. The first scan notes its size and adds a waiting row; a
  // later scan that finds the same size after the interval imports it. New rows go to the top of
  // the table, so the lists of statuses read from newest to oldest.
  OlvaraLogApp& window = open();
  test::write_file(downloads() / "access.log", "GET / 200\n");
  window.start_watch();  // scans at once
  EXPECT_TRUE(window.watch_enabled());
  EXPECT_EQ(window.status(), "Überwachung läuft.");
  // An ASSERT, because the lines below index the first row.
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, "Wartet");
  EXPECT_EQ(rows()[0].package, "Shop");
  EXPECT_EQ(rows()[0].name, "access.log");
  EXPECT_EQ(rows()[0].detail, "Download gefunden, warte auf stabile Dateigröße.");
  EXPECT_EQ(window.pending_sizes().size(), 1u);
  EXPECT_TRUE(window.next_scan_scheduled());

  // No time has passed on the program's clock. The file is already noted, so no second waiting row
  // appears.
  window.scan_downloads();  // too early: the wait starts again
  EXPECT_EQ(rows().size(), 1u);
  // Longer than the scan interval of 2 seconds from the fixture.
  advance(2.5);
  window.scan_downloads();
  wait_for_imports();
  EXPECT_THAT(statuses(), ElementsAre("Importiert", "Wartet"));
  EXPECT_EQ(rows()[0].detail, "Datei wurde kopiert.");
  // The import removes the note of the size, which is why the same file starts as a new find
  // further down.
  EXPECT_TRUE(window.pending_sizes().empty());
  const auto lines = log_lines();
  EXPECT_EQ(lines.back(), "INFO: Importiert [Shop]: access.log - Datei wurde kopiert.");
  EXPECT_EQ(lines[lines.size() - 2], "INFO: Paket gespeichert: Shop");
  const Json manifest =
      Json::parse(test::read_file(package_dir("Shop") / std::string(core::MANIFEST_FILE_NAME)));
  ASSERT_EQ(manifest["imports"].size(), 1u);
  fs::path copy;
  // Searched for recursively, so the test does not depend on how the folders below "imported" are
  // named.
  for (const auto& entry : fs::recursive_directory_iterator(package_dir("Shop") / "imported")) {
    if (entry.is_regular_file()) copy = entry.path();
  }
  EXPECT_EQ(copy.filename(), "access.log");
  EXPECT_EQ(window.status().toStdString(), "Importiert: " + text(copy));
  EXPECT_TRUE(window.next_scan_scheduled()) << "watching goes on";

  // Left in the folder, the file waits again and is then skipped.
  window.scan_downloads();
  advance(2.5);
  window.scan_downloads();
  wait_for_imports();
  EXPECT_THAT(statuses(), ElementsAre("Übersprungen", "Wartet", "Importiert", "Wartet"));

  window.stop_watch();
  EXPECT_EQ(window.status(), "Überwachung gestoppt.");
  EXPECT_EQ(log_lines().back(), "INFO: Überwachung gestoppt.");
}

TEST_F(WindowTest, AGrowingDownloadWaitsUntilItsSizeSettles) {
  OlvaraLogApp& window = open();
  test::write_file(downloads() / "access.log", "1234");
  window.start_watch();
  advance(2.5);
  // The size goes from 4 to 8 bytes, so although 2.5 seconds have passed, this scan starts the
  // wait again instead of importing.
  test::write_file(downloads() / "access.log", "12345678");
  window.scan_downloads();
  EXPECT_FALSE(window.import_busy());
  EXPECT_THAT(statuses(), ElementsAre("Wartet"));
  // Now 8 bytes were seen twice with more than the interval between, so the file counts as
  // finished.
  advance(2.5);
  window.scan_downloads();
  wait_for_imports();
  EXPECT_THAT(statuses(), ElementsAre("Importiert", "Wartet"));
}

TEST_F(WindowTest, OldAndTemporaryFilesAndImportingWhatIsThere) {
  OlvaraLogApp& window = open();
  test::write_file(downloads() / "alt.log", "alt\n");
  // Set on the file system's own clock, which advance() does not move. Five minutes before the
  // watch starts is old enough to be passed over.
  fs::last_write_time(downloads() / "alt.log",
                      fs::file_time_type::clock::now() - std::chrono::minutes(5));
  // The name ends in the suffix Chrome gives to an unfinished download. The ".exe" next to it is
  // fully written, but not of a watched type.
  test::write_file(downloads() / "access.log.gz.crdownload", "halb");
  test::write_file(downloads() / "notiz.exe", "x");
  window.start_watch();
  advance(2.5);
  window.scan_downloads();
  EXPECT_TRUE(rows().empty()) << "old and unfinished files are not watched";

  // Renaming keeps the recent write time, so the file now counts as a new download and gets a
  // waiting row.
  fs::rename(downloads() / "access.log.gz.crdownload", downloads() / "access.log");
  window.scan_downloads();
  EXPECT_THAT(statuses(), ElementsAre("Wartet"));
  window.stop_watch();

  // The import run takes files of any age and does not wait for stable sizes, so "alt.log" is
  // included. The ".exe" is still left out, hence 2 files in the summary.
  window.buttons().import_existing->click();
  wait_for_imports();
  // Oldest first; both imported; the summary comes last.
  EXPECT_THAT(statuses(), ElementsAre("Importiert", "Importiert", "Wartet"));
  EXPECT_EQ(rows()[1].name, "alt.log");
  EXPECT_EQ(rows()[0].name, "access.log");
  EXPECT_EQ(log_lines().back(), "INFO: Importlauf abgeschlossen, geprüfte Dateien: 2.");

  fs::remove(downloads() / "alt.log");
  fs::remove(downloads() / "access.log");
  window.import_existing_files();
  wait_for_imports();
  EXPECT_EQ(log_lines().back(), "INFO: Keine passenden Dateien im Downloadordner gefunden.");

  fs::remove_all(downloads());
  // Reported before any background work begins, so there is no import to wait for.
  window.import_existing_files();
  EXPECT_EQ(log_lines().back(), "FEHLER: Downloadordner existiert nicht: " + text(downloads()));
}

TEST_F(WindowTest, ADownloadFolderThatCannotBeListedIsReported) {
  OlvaraLogApp& window = open();
  // Written first, while the folder still allows it. The file also proves that a report of "no
  // files" would be wrong.
  test::write_file(downloads() / "access.log", "GET /\n");
  // Declared after the window and inside the test body, so access is back before the fixture
  // cleans up.
  UnlistableFolder unlistable(downloads());
  if (!unlistable.works()) GTEST_SKIP() << "cannot take the right to list a folder here";
  // Ends at the opening bracket, because the reason that follows comes from the system.
  const std::string error =
      "FEHLER: Downloadordner kann nicht gelesen werden: " + text(downloads()) + " (";

  // Once per watch start, not at every scan; watching goes on.
  window.start_watch();
  window.scan_downloads();
  window.scan_downloads();
  // Three scans have run by now, the one at the start of the watch and two more, but one line was
  // logged.
  EXPECT_EQ(count_starting(log_lines(), error), 1u);
  EXPECT_TRUE(window.next_scan_scheduled());
  // Starting the watch again makes the next failure count as new, so the total rises to 2 and not
  // to 4.
  window.start_watch();
  window.scan_downloads();
  EXPECT_EQ(count_starting(log_lines(), error), 2u);
  window.stop_watch();

  // The import run says why it found nothing, instead of "no files".
  window.import_existing_files();
  // Unlike a missing folder, an unreadable one is found out during the run itself, so its end is
  // awaited.
  wait_for_imports();
  EXPECT_THAT(log_lines().back(), ::testing::StartsWith(error));
  EXPECT_EQ(count_starting(log_lines(), "INFO: Keine passenden Dateien"), 0u);
}

TEST_F(WindowTest, AScanSchedulesThePreciseIntervalOfTheField) {
  OlvaraLogApp& window = open();
  struct Case {
    const char* field;
    int interval_ms;
  };
  // The field's text as typed; below the minimum counts as 2 seconds.
  for (const Case& c : {Case{"1", 2000}, Case{"7", 7000}}) {
    SCOPED_TRACE(c.field);
    // Sets the text in the inner editor as typing would, so "1" stays below the minimum and the
    // scan itself has to raise it to 2 seconds.
    window.scan_seconds_field()->editor()->setText(c.field);
    // In the second round the watch is already on; starting it again has to replace the interval
    // of 2000 ms by 7000 ms.
    window.start_watch();  // scans at once and schedules the next scan
    ASSERT_TRUE(window.next_scan_scheduled());
    EXPECT_EQ(window.scan_timer()->interval(), c.interval_ms);
    // A coarse timer may fire early, before a download has settled.
    EXPECT_EQ(window.scan_timer()->timerType(), Qt::PreciseTimer);
  }
}

TEST_F(WindowTest, NamesAndPathsThatLookLikeMarkupAreShownAsText) {
  // The real message boxes, with the window as their parent.
  AppServices real = AppServices::system();
  // The window is built with services_, while the box below is opened through real. Handing over
  // dialog_parent links the two, so that the box can find this window.
  services_.dialog_parent = real.dialog_parent;
  OlvaraLogApp& window = open();
  // Read as rich text, the tags would vanish and "&amp;" would turn into "&", so an exact match
  // proves plain text.
  const QString markup = QStringLiteral("<b>Fett</b> &amp; <i>Shop</i>");
  window.package_combo()->setEditText(markup);
  window.remember_current_package();
  EXPECT_EQ(window.status(), "Paket aktiv: " + markup);
  EXPECT_EQ(window.status_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(window.import_label()->textFormat(), Qt::PlainText);

  // No window is active here: a box parented to the active window would have none.
  QWidget* parent = nullptr;
  Qt::TextFormat format = Qt::AutoText;
  QString shown;
  bool seen = false;
  // Queued beforehand because show_information does not return until the box is closed. The call
  // runs in the box's own event loop.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = true;
    parent = box->parentWidget();
    format = box->textFormat();
    shown = box->text();
    // Ends the box; without it the test would hang in show_information.
    box->accept();
  });
  real.show_information(QStringLiteral("Paket"), markup);
  ASSERT_TRUE(seen) << "no message box was shown";
  EXPECT_EQ(parent, &window);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(shown, markup);
}

TEST_F(WindowTest, ThePackageCurrentAtTheImportGetsTheFile) {
  OlvaraLogApp& window = open();
  test::write_file(downloads() / "access.log", "GET / 200\n");
  window.start_watch();
  // Switched between the find and the import: the waiting row keeps "Shop", while the file, its
  // manifest and the new row belong to "Blog".
  window.package_combo()->setEditText("Blog");
  advance(2.5);
  window.scan_downloads();
  wait_for_imports();
  ASSERT_THAT(statuses(), ElementsAre("Importiert", "Wartet"));
  EXPECT_EQ(rows()[1].package, "Shop");
  EXPECT_EQ(rows()[0].package, "Blog");
  EXPECT_TRUE(fs::exists(package_dir("Blog") / std::string(core::MANIFEST_FILE_NAME)));
  EXPECT_EQ(user_settings()["current_package"], "Blog");
}

TEST_F(WindowTest, ADamagedArchiveGivesAnErrorRowAndWatchingGoesOn) {
  OlvaraLogApp& window = open();
  // The ending lets the file through as a watched type, but the content is no gzip data, so the
  // failure comes only when it is unpacked.
  test::write_file(downloads() / "access.log.gz", "kein gzip");
  window.start_watch();
  advance(2.5);
  window.scan_downloads();
  wait_for_imports();
  ASSERT_THAT(statuses(), ElementsAre("Fehler", "Wartet"));
  EXPECT_EQ(rows()[0].package, "Shop");
  EXPECT_THAT(rows()[0].detail, HasSubstr("beschädigt"));
  // Row and log give the same reason, so the detail of the row serves to build the expected line.
  EXPECT_EQ(log_lines().back(), "FEHLER: Fehler beim Import von " +
                                    text(downloads() / "access.log.gz") + ": " + rows()[0].detail);
  EXPECT_EQ(window.status(), "Importfehler.");
  EXPECT_TRUE(window.watch_enabled());
  EXPECT_TRUE(window.next_scan_scheduled());

  // A missing download folder is reported by every scan; watching stays on.
  fs::remove_all(downloads());
  // This error is not held back after its first report, in contrast to a folder that exists but
  // cannot be listed.
  window.scan_downloads();
  EXPECT_EQ(log_lines().back(), "FEHLER: Downloadordner existiert nicht: " + text(downloads()));
  EXPECT_TRUE(window.next_scan_scheduled());
}

TEST_F(WindowTest, AChosenFileOfAnyNameIsImported) {
  std::vector<std::string> filters;
  // Replaced before open(), which hands the services to the window. Title and start folder go into
  // one string, so a single comparison covers both.
  services_.choose_file = [&](const QString& title, const QString& start,
                              const QStringList& offered) -> std::optional<QString> {
    asked_.push_back(title.toStdString() + " @ " + start.toStdString());
    for (const auto& filter : offered) filters.push_back(filter.toStdString());
    return QString::fromStdString(text(dir_ / "bericht.exe"));
  };
  // The watch ignores this ending and the file lies outside the download folder, but a file picked
  // by hand is taken as it is. It also needs no wait, hence the single row.
  test::write_file(dir_ / "bericht.exe", "irgendwas");
  OlvaraLogApp& window = open();
  window.buttons().choose_file_to_import->click();
  wait_for_imports();
  EXPECT_THAT(asked_, ElementsAre("OLVARA-Logdatei auswählen @ " + text(downloads())));
  EXPECT_THAT(filters, ElementsAre("Log-Archive (*.zip *.gz *.tgz *.tar)",
                                   "Log/Text (*.log *.txt *.csv)", "Alle Dateien (*.*)"));
  EXPECT_THAT(statuses(), ElementsAre("Importiert"));
  EXPECT_EQ(rows()[0].name, "bericht.exe");
}

TEST_F(WindowTest, ALongImportLeavesTheWindowResponsive) {
  // The import cannot finish before the window's own timer ticked five times,
  // and each tick also looks at the window while the import runs.
  std::atomic<int> ticks{0};
  std::atomic<bool> waited_too_long{false};
  services_.import_file = [&](core::LogArchive& archive, const fs::path& path,
                              const core::ImportProgressCallback& progress) {
    // If the event loop stood still, the ticks would never come. The limit turns such an endless
    // wait into a failed check.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ticks < 5) {
      if (std::chrono::steady_clock::now() > give_up) {
        waited_too_long = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Hands over to the real import, so the rows and files below are genuine.
    return archive.import_file(path, progress);
  };
  OlvaraLogApp& window = open();
  test::write_file(downloads() / "gross.log", std::string(3 << 20, 'x'));
  int ticks_while_busy = 0;
  bool progress_shown = false;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (window.import_busy()) {
      ++ticks_while_busy;
      progress_shown = progress_shown || !window.import_progress()->isHidden();
    }
    // Counted last on purpose: the fifth tick frees the import, and by then it has already been
    // recorded as a busy one. Counted first, the import could end before the check and leave only
    // four.
    ++ticks;
  });
  // Started after open(), and the event loop does not turn again until the import runs, so no tick
  // is used up beforehand.
  ticker.start(10);

  window.start_watch();
  advance(2.5);
  window.scan_downloads();
  ASSERT_TRUE(window.import_busy());
  // A scan that falls due meanwhile waits for the import.
  test::write_file(downloads() / "neu.log", "neu\n");
  // Adds no row for "neu.log" while the import runs. The scan is made up for afterwards and not
  // lost.
  window.scan_downloads();
  EXPECT_THAT(statuses(), ElementsAre("Wartet"));

  wait_for_imports();
  EXPECT_FALSE(waited_too_long) << "the event loop stood still during the import";
  EXPECT_GE(ticks_while_busy, 5);
  EXPECT_TRUE(progress_shown);
  EXPECT_TRUE(window.import_progress()->isHidden());
  // The import's row, then the rows of the scan that waited (the imported
  // file, still there, is new to it).
  EXPECT_THAT(statuses(), ElementsAre("Wartet", "Wartet", "Importiert", "Wartet"));
  // The late scan found "gross.log" first and "neu.log" after it, so the latter is on top.
  EXPECT_EQ(rows()[0].name, "neu.log");
  EXPECT_EQ(rows()[1].name, "gross.log");
  EXPECT_EQ(rows()[2].name, "gross.log");
}

TEST_F(WindowTest, ClosingDuringAnImportLetsItFinish) {
  services_.import_file = [](core::LogArchive& archive, const fs::path& path,
                             const core::ImportProgressCallback& progress) {
    // Keeps the first import running long enough for on_close to meet it halfway.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return archive.import_file(path, progress);
  };
  OlvaraLogApp& window = open();
  // Files are imported oldest first, so "a.log" is running when the window closes and "b.log" is
  // still waiting.
  test::write_file(downloads() / "a.log", "a\n");
  test::write_file(downloads() / "b.log", "b\n");
  window.import_existing_files();
  ASSERT_TRUE(window.import_busy());
  // Returns only after the running import has ended, so the manifest can be read right away.
  window.on_close();
  // The running import is complete; the one that waited was dropped, with a
  // word in the log and in the start-up log, and stays in the download folder.
  const Json manifest =
      Json::parse(test::read_file(package_dir("Shop") / std::string(core::MANIFEST_FILE_NAME)));
  ASSERT_EQ(manifest["imports"].size(), 1u);
  EXPECT_THAT(manifest["imports"][0]["copied_to"].get<std::string>(), ::testing::EndsWith("a.log"));
  const std::string left =
      "Fenster geschlossen: 1 Datei wurde nicht mehr importiert; sie bleibt "
      "im Downloadordner " +
      text(downloads()) + ".";
  EXPECT_EQ(log_lines().back(), "INFO: " + left);
  // The blank in front is the one that ends the time stamp, and CR LF ends the line, so the
  // message has to fill its line.
  EXPECT_THAT(test::read_file(startup_log_file()), HasSubstr(" " + left + "\r\n"));
  EXPECT_TRUE(fs::exists(downloads() / "b.log"));
  // Gives late events the chance to run; the dropped import must not start after all.
  QTest::qWait(100);
  EXPECT_FALSE(window.import_busy());
}
