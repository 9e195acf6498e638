// The assistant's start: start values from built-in defaults, the user
// settings file and the command line; help, version and usage errors before
// any window; the start-up log of a whole run; the failed start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <regex>

#include "assistant/app_window.hpp"
#include "assistant/entry.hpp"
#include "assistant/start_values.hpp"
#include "assistant_scratch.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"

using namespace olvara;
using namespace olvara::assistant;
using namespace olvara::assistant::testing;
using ::testing::HasSubstr;

namespace {

// Runs parse_args and its helpers directly, and assistant::main in the test's own process, with
// captured output or with timers that act on the windows it opens. Settings are read from
// user_file() at each parse, so save_user_settings has to come before parse. A usage error makes
// parse fail the test but still return default values, which lets a table of cases go on. The
// start-up log is cut into lines by lines_of and freed of its time stamps by messages_of, so that
// runs can be compared by their messages alone.
class StartValuesTest : public Scratch {
 protected:
  StartValues parse(const std::vector<std::string>& arguments) {
    ParsedArgs parsed = parse_args(arguments);
    EXPECT_TRUE(parsed.values) << parsed.err;
    return parsed.values.value_or(StartValues{});
  }
  void save_user_settings(const std::string& json) { test::write_file(user_file(), json); }
};

// Splits at CR LF alone, so a single LF stays inside its line. Text after the last CR LF is not
// returned and fails the check: "a\r\nb\r\n" ends with start at 6, its size, while "a\r\nb" leaves
// start at 3 with a size of 4. Empty text gives no lines and passes.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

// The message of each line, without its time stamp (checked here).
std::vector<std::string> messages_of(const std::vector<std::string>& lines) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d )");
  std::vector<std::string> messages;
  for (const auto& line : lines) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // The stamp "2026-05-23T08:15:00 " is 20 characters long with its space. The min keeps substr
    // from throwing on a shorter line, which has already failed the check above.
    messages.push_back(line.substr(std::min<std::size_t>(20, line.size())));
  }
  return messages;
}

}  // namespace

// The scratch folder holds no settings file yet, so nothing but the defaults can supply these
// values.
TEST_F(StartValuesTest, BuiltInDefaultsWithoutFileOrOptions) {
  const StartValues values = parse({});
  EXPECT_EQ(values.package, "Paket-1");
  EXPECT_EQ(values.scan_seconds, 5);
  EXPECT_EQ(values.debug_port, 9223);
  EXPECT_EQ(values.login_url, std::string(core::DEFAULT_LOGIN_URL));
  EXPECT_EQ(values.download_dir, text(dir_ / "home"));  // no Downloads folder: the home folder
  EXPECT_EQ(values.archive_dir, text(core::default_archive_dir()));
  EXPECT_EQ(values.browser_profile, text(core::default_browser_profile_dir()));
  EXPECT_EQ(values.chrome_path, "chrome.exe");
  EXPECT_FALSE(values.auto_watch);
  EXPECT_FALSE(values.import_existing);
}

// The order of precedence is command line, saved value, default. A saved value that cannot be used
// falls back to the default without stopping the start, whereas the same mistake on the command
// line is a usage error.
TEST_F(StartValuesTest, SavedValuesAndCommandLine) {
  // Saved numbers may be text with blanks around it (" 12 " gives 12), and fractions are cut
  // towards zero, so 7.9 gives 7 and -2.5 gives -2. "0x10", true, null, lists, objects and 1e300
  // give the default. A saved 0 is kept, since parsing applies no minimum.
  struct Case {
    const char* saved;
    std::vector<std::string> arguments;
    std::string package;
    long long scan_seconds;
    long long debug_port;
    std::string download_dir;  // "" for the default
  } cases[] = {
      {R"({"debug_port": 9222})", {}, "Paket-1", 5, 9222, ""},
      {R"({"debug_port": 9222})", {"--debug-port=9223"}, "Paket-1", 5, 9223, ""},
      {R"({"debug_port": 9222})", {"--debug-port", "9223"}, "Paket-1", 5, 9223, ""},
      // An abbreviated option is explicit too.
      {R"({"debug_port": 9222})", {"--debug=9300"}, "Paket-1", 5, 9300, ""},
      {R"({"download_dir": "   ", "current_package": ""})", {}, "Paket-1", 5, 9223, ""},
      {R"({"download_dir": " /daten/dl ", "current_package": " Shop "})",
       {},
       "Shop",
       5,
       9223,
       "/daten/dl"},
      // The command line wins even with an empty value.
      {R"({"current_package": "Shop"})", {"--package="}, "", 5, 9223, ""},
      {R"({"current_package": "Shop"})", {"--pack", "Blog"}, "Blog", 5, 9223, ""},
      {R"({"scan_seconds": "abc"})", {}, "Paket-1", 5, 9223, ""},
      {R"({"scan_seconds": " 12 "})", {}, "Paket-1", 12, 9223, ""},
      {R"({"scan_seconds": 0, "debug_port": "0x10"})", {}, "Paket-1", 0, 9223, ""},
      {R"({"scan_seconds": 7.9, "debug_port": -2.5})", {}, "Paket-1", 7, -2, ""},
      {R"({"scan_seconds": null, "debug_port": [9224]})", {}, "Paket-1", 5, 9223, ""},
      {R"({"scan_seconds": true, "debug_port": {"port": 1}})", {}, "Paket-1", 5, 9223, ""},
      {R"({"scan_seconds": 1e300})", {}, "Paket-1", 5, 9223, ""},
      {R"({"scan_seconds": 30})", {"--scan-seconds", " 3 "}, "Paket-1", 3, 9223, ""},
      // Files that read as empty settings.
      {"kein JSON", {}, "Paket-1", 5, 9223, ""},
      {R"([{"debug_port": 1}])", {}, "Paket-1", 5, 9223, ""},
  };
  for (const auto& c : cases) {
    // Replaces the file of the case before, so no saved value carries over.
    save_user_settings(c.saved);
    const StartValues values = parse(c.arguments);
    const std::string where = std::string(c.saved) + " / " + ::testing::PrintToString(c.arguments);
    EXPECT_EQ(values.package, c.package) << where;
    EXPECT_EQ(values.scan_seconds, c.scan_seconds) << where;
    EXPECT_EQ(values.debug_port, c.debug_port) << where;
    // The home folder's path is known only at run time, so the table marks it with an empty
    // string.
    EXPECT_EQ(values.download_dir, c.download_dir.empty() ? text(dir_ / "home") : c.download_dir)
        << where;
  }
}

// Both parses read the same file with both flags saved as true. The second one still gives false,
// so a saved flag never counts; "--import" also shows that a flag may be abbreviated.
TEST_F(StartValuesTest, FlagsActOnlyForTheirOwnRun) {
  save_user_settings(R"({"auto_watch": true, "import_existing": true})");
  StartValues given = parse({"--auto-watch", "--import"});
  EXPECT_TRUE(given.auto_watch);
  EXPECT_TRUE(given.import_existing);
  StartValues next = parse({});
  EXPECT_FALSE(next.auto_watch);
  EXPECT_FALSE(next.import_existing);
}

TEST_F(StartValuesTest, ProvidedFlagsAndFirstText) {
  // Values after "=" are dropped and unique abbreviations become full names, as "--pack" becomes
  // "--package". "--d" fits both "--debug-port" and "--download-dir" and is left out, as are the
  // unknown "--nothing", the plain "x" and "--help".
  EXPECT_EQ(provided_flags({"--debug-port=1", "--pack", "--scan-seconds", "--auto", "x",
                            "--nothing", "--d", "--help"}),
            (std::set<std::string>{"--debug-port", "--package", "--scan-seconds", "--auto-watch"}));
  // The first value that still has text after trimming wins. A missing value and a blank one are
  // passed over here, and in the next check so are 0, false, null and even a list with an entry,
  // while the number 7 becomes "7".
  EXPECT_EQ(first_text({std::nullopt, Json(" "), Json(" x ")}, "d"), "x");
  EXPECT_EQ(first_text({Json(0), Json(false), Json(nullptr), Json::array({"a"})}, "d"), "d");
  EXPECT_EQ(first_text({Json(7)}), "7");
  EXPECT_EQ(first_text({}), "");
}

TEST_F(StartValuesTest, SettingsFileThatIsNotUtf8StopsTheStart) {
  // The byte 0xff cannot occur in UTF-8. Text that is merely not JSON reads as empty settings, but
  // undecodable bytes throw out of parse_args.
  save_user_settings("{\"login_url\": \"\xff\"}");
  EXPECT_THROW(parse_args({}), DecodeError);
}

// The log may hold nothing but "main start" after each of these runs: "args parsed" would mean
// that main had gone on past the arguments.
TEST_F(StartValuesTest, HelpVersionAndUsageErrorsEndBeforeAnyWindow) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // substring of standard output
    std::string err;  // substring of standard error
  } cases[] = {
      {{"--version"}, 0, "OLVARA Log Assistent 1.7.0\n", ""},
      {{"-h"}, 0, "GUI-Helfer fuer OLVARA-Logfiles", ""},
      {{"--help"}, 0, "--scan-seconds ZAHL   Ueberwachungsintervall in Sekunden.", ""},
      {{"--unbekannt"}, 2, "", "usage: OlvaraLogAssistent"},
      {{"--package"}, 2, "", "argument --package: expected one argument"},
      {{"--scan-seconds", "5.5"}, 2, "", "argument --scan-seconds: invalid int value: '5.5'"},
      {{"--debug-port=x"}, 2, "", "argument --debug-port: invalid int value: 'x'"},
  };
  for (const auto& c : cases) {
    // The log is appended to, so without this the second case would find two "main start" lines.
    fs::remove(startup_log_file());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = assistant::main(c.arguments);
    // Both captures end before the first check, so that failure messages reach the real output.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string where = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(status, c.status) << where;
    // HasSubstr("") matches any text, so an empty expectation is compared for equality instead.
    if (c.out.empty())
      EXPECT_EQ(out, "") << where;
    else
      EXPECT_THAT(out, HasSubstr(c.out)) << where;
    if (c.err.empty())
      EXPECT_EQ(err, "") << where;
    else
      EXPECT_THAT(err, HasSubstr(c.err)) << where;
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << where;
    EXPECT_EQ(messages_of(lines_of(test::read_file(startup_log_file()))),
              std::vector<std::string>{"main start"})
        << where;
  }
  // Every help text is in the help, in the order of the options.
  ::testing::internal::CaptureStdout();
  assistant::main({"--help"});
  const std::string help = ::testing::internal::GetCapturedStdout();
  std::size_t at = 0;
  for (const char* text :
       {"Ordner, in dem der Browser heruntergeladene OLVARA-Dateien ablegt.",
        "Lokaler Zielordner fuer importierte und entpackte Logs.",
        "Login-URL, die ueber den Standardbrowser geoeffnet wird.",
        "Paket-/Domainname fuer die Ablage unter archive\\pakete\\<name>.",
        "Ueberwachungsintervall in Sekunden.",
        "Pfad zu chrome.exe fuer den steuerbaren OLVARA-Browser.",
        "Lokaler Chrome-Remote-Debugging-Port.",
        "Eigenes Chrome-Profil fuer den steuerbaren OLVARA-Browser.",
        "Ueberwachung direkt beim Start einschalten.",
        "Beim Start vorhandene passende Dateien im Downloadordner importieren."}) {
    // Searching from the last hit enforces the order, since a text that stands earlier in the help
    // is not found. A missing text leaves the position as it was, so the later ones are still
    // checked.
    std::size_t found = help.find(text, at);
    EXPECT_NE(found, std::string::npos) << text;
    at = found == std::string::npos ? at : found;
  }
}

TEST_F(StartValuesTest, StartupLogOfAWholeRun) {
  test::write_file(startup_log_file(), "2026-05-23T08:15:00 fruehere Zeile\r\n");
  // Closes the window through "Beenden" once the repeats after 300 and 1500 ms have run.
  QTimer closer;
  // main blocks in its event loop until the window closes, so the closing has to come from a timer
  // that runs inside that loop.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    const std::string log = test::read_file(startup_log_file());
    std::size_t shown = 0;
    for (std::size_t at = 0; (at = log.find("window id=", at)) != std::string::npos; ++at) ++shown;
    // Two window lines come before "mainloop start" and two after it. Closing at fewer than four
    // would cut off the late ones that the list below expects.
    if (shown < 4) return;
    // Stopped before the click, so that a later tick cannot click a second time.
    closer.stop();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<OlvaraLogApp*>(widget)) window->buttons().quit->click();
    }
  });
  closer.start(50);
  const int status =
      assistant::main({"--archive-dir", text(archive_root()), "--download-dir", text(downloads())});
  EXPECT_EQ(status, 0);

  const std::vector<std::string> lines = lines_of(test::read_file(startup_log_file()));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "2026-05-23T08:15:00 fruehere Zeile") << "appended, never shortened";
  std::vector<std::string> messages = messages_of({lines.begin() + 1, lines.end()});
  static const std::regex shown(
      R"(window id=\d+ frame=0x[0-9a-f]+ state=normal mapped=1 viewable=[01] geometry=\d+x\d+\+-?\d+\+-?\d+)");
  // Ids, frame handles and sizes differ from run to run, so a well-formed window line is reduced
  // to one word. A malformed one keeps its text and fails the comparison.
  for (auto& message : messages) {
    if (std::regex_match(message, shown)) message = "window";
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"main start", "args parsed", "app created",
                                                "window", "window", "mainloop start", "window",
                                                "window", "mainloop ended"}));
  // The window was closed the regular way: both settings files were written.
  EXPECT_TRUE(fs::exists(user_file()));
  EXPECT_TRUE(fs::exists(archive_file()));
}

TEST_F(StartValuesTest, FailedStartShowsTheMessageBoxAndEndsWithAnError) {
  // A plain file where the archive folder should be makes creating the folder fail after the
  // arguments were parsed.
  test::write_file(archive_root(), "eine Datei, kein Ordner");
  QString title, message;
  Qt::TextFormat format = Qt::AutoText;
  QTimer closer;  // closes the message box once it shows
  // main waits inside the message box, so the timer has to find it, read it and click it away. It
  // polls because the moment the box appears is not known.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
        // Read before the click, while the box is certain to exist.
        title = box->windowTitle();
        message = box->text();
        format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
        closer.stop();
      }
    }
  });
  closer.start(20);
  const int status = assistant::main({"--archive-dir", text(archive_root())});
  EXPECT_NE(status, 0);
  EXPECT_EQ(title, "OLVARA Log Assistent");
  EXPECT_TRUE(message.startsWith("Start fehlgeschlagen:\n")) << message.toStdString();
  EXPECT_EQ(format, Qt::PlainText) << "the message names a path: shown as text";
  const std::vector<std::string> lines = lines_of(test::read_file(startup_log_file()));
  // Has to be an ASSERT: the range below reaches three lines in and would run past the end of a
  // shorter list.
  ASSERT_GT(lines.size(), 3u) << "the trace follows on further lines";
  // Only the first three lines are checked for a stamp; the form of the trace lines is left open.
  const std::vector<std::string> messages = messages_of({lines.begin(), lines.begin() + 3});
  EXPECT_EQ(messages[0], "main start");
  EXPECT_EQ(messages[1], "args parsed");
  EXPECT_THAT(messages[2], ::testing::StartsWith("fatal: OsError: Ordner kann nicht angelegt"));
}
