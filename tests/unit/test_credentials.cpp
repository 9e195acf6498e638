// The credential file of the batch, with a stand-in for the data-protection
// API (the real one is tested under Wine), and the way through the prompt with
// a stand-in window (the real window is tested in tests/gui).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "batch/credential_prompt.hpp"
#include "batch/credentials.hpp"
#include "batch/run_log.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/digest.hpp"
#include "platform/system.hpp"
#include "tests/support/fake_credentials.hpp"
#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using namespace olvara::batch;
using olvara::Json;

namespace {

using olvara::test::fake_protect;
using olvara::test::fake_unprotect;

// Records what the stand-in window was asked and answers with `answer`.
struct FakeWindow {
  // A test sets this before the call it examines. A value-initialised answer holds no credentials
  // and plays a cancelled window; {nullopt, true} plays one closed by its time limit.
  CredentialPromptResult answer;
  // Counts up over a whole test and is not reset between steps, so the expected numbers are
  // running totals.
  int calls = 0;
  // Both texts are overwritten by the next call, so they describe the latest one.
  std::string reason, default_identity;
  // Empty before the first call and also after a call without a limit; check `calls` or set a
  // limit earlier to tell the two apart.
  std::optional<double> time_limit;
};

// The lambda holds the window by reference. A test can therefore change `answer` after the
// services are built, but the services and their copies must not be called once the window is
// gone.
CredentialServices fake_services(FakeWindow& window) {
  return {{fake_protect, fake_unprotect},
          [&window](const std::string& reason, const std::string& default_identity,
                    std::optional<double> time_limit) {
            ++window.calls;
            window.reason = reason;
            window.default_identity = default_identity;
            window.time_limit = time_limit;
            return window.answer;
          }};
}

using olvara::test::read_file;
using olvara::test::write_file;

// Gives each test a folder of its own and points the process-wide log settings at it. Whatever a
// test changes in process-wide state must be undone in TearDown or by the test itself, because the
// next test runs in the same process.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps parallel test programs apart, the test name keeps tests within one
    // program apart.
    root_ = fs::temp_directory_path() /
            ("olvara-test-credentials-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process numbers are reused, so a run that was killed may have left a folder of this very
    // name behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The old values must be taken before the two assignments below, or TearDown would restore the
    // test's own settings.
    saved_log_ = LOG_PATH;
    saved_console_ = CONSOLE_OUTPUT;
    LOG_PATH = root_ / "run.log";
    CONSOLE_OUTPUT = false;
  }
  // Also runs after a failed ASSERT. The clock and the time limit are reset here because a test
  // that stops early would not get to do it.
  void TearDown() override {
    LOG_PATH = saved_log_;
    CONSOLE_OUTPUT = saved_console_;
    olvara::core::set_clock({});
    PROMPT_TIME_LIMIT_SECONDS.reset();
    fs::remove_all(root_);
  }
  std::string log_text() const { return read_file(root_ / "run.log"); }
  // A credential file whose "data" member holds `data_text`.
  void write_file_with_data(const std::string& data_text) {
    // `data_text` goes in without JSON escaping, so it must not contain quotes, backslashes or
    // control characters. It need not be Base64, which lets a test break this one member while the
    // rest of the file stays well formed.
    write_file(credential_path(root_),
               "{\n  \"version\": 1,\n  \"encryption\": \"win32-dpapi-current-user\",\n"
               "  \"updated_at\": \"2026-05-23T08:15:00\",\n  \"data\": \"" +
                   data_text + "\"\n}");
  }
  void write_file_with_payload(std::string_view payload) {
    // Encryption and encoding are sound here, so a load that fails on such a file has failed at
    // the payload itself.
    write_file_with_data(olvara::platform::base64_encode(fake_protect(payload)));
  }

  fs::path root_;
  FakeWindow window_;
  // Must stay below `window_`: members are initialised in declaration order, and the services bind
  // a reference to the window.
  CredentialServices services_ = fake_services(window_);

 private:
  fs::path saved_log_;
  bool saved_console_ = true;
};

}  // namespace

TEST_F(Credentials, FileHoldsTheFourMembersAndTheCompactPayload) {
  // With the clock held still, the time the test formats and the time the save writes are the same
  // value. With a running clock a change of second between the two would break the comparison.
  const auto fixed = olvara::core::WallClock::now();
  olvara::core::set_clock([fixed] { return fixed; });
  // The quote needs a JSON escape, while the umlauts, U+2028 and the check mark take several bytes
  // in UTF-8. The blank inside the identity must survive the trimming done on loading.
  const LoginCredentials entered{"kunde 4711", "pä ss\"wört \u2028✓"};
  save_login_credentials(root_, entered, services_);

  const std::string text = read_file(credential_path(root_));
  const Json file = Json::parse(text);
  // The encrypted text is taken from the file and put back into the expected layout, so the layout
  // check does not depend on it. Its content is proved separately by decrypting it.
  const std::string data = file.at("data").get<std::string>();
  // Exact layout: member order, two-blank indentation, LF line ends here, no final line end.
  EXPECT_EQ(text,
            "{\n  \"version\": 1,\n  \"encryption\": \"win32-dpapi-current-user\",\n"
            "  \"updated_at\": \"" +
                olvara::core::iso_local(fixed) + "\",\n  \"data\": \"" + data + "\"\n}");
  // The payload is compact JSON in this member order with non-ASCII (and
  // U+2028) as UTF-8, not as \u escapes.
  EXPECT_EQ(fake_unprotect(base64_decode_strict(data)),
            "{\"identity\":\"kunde 4711\",\"password\":\"pä ss\\\"wört \u2028✓\"}");
  // Searches the whole file, not just "data": Base64 has no umlauts, so a hit would mean that the
  // plain password stands in some member.
  EXPECT_EQ(text.find("wört"), std::string::npos) << "password in the clear";

  const auto loaded = load_login_credentials(root_, services_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->identity, entered.identity);
  EXPECT_EQ(loaded->password, entered.password);
  // A direct save and a successful load write no log line. The "gespeichert" line belongs to
  // prompt_for_login_credentials.
  EXPECT_EQ(log_text(), "");
}

TEST(CredentialBase64, OnlyStrictBase64IsAccepted) {
  // Each character carries 6 bits. "QUI=" is 16, 20, 8, or 010000 010100 001000; the first 16 bits
  // are 0x41 0x42, "AB", and the last two are dropped. "+/+/" is 62, 63, 62, 63 and gives fb ff
  // bf, so both special characters are covered.
  struct Case {
    std::string text;
    // An empty string is a success with no bytes and differs from nothing: the first case must
    // decode, not throw.
    std::optional<std::string> bytes;  // nothing: refused
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QQ=", std::nullopt},       // padding missing
      {"QUJ", std::nullopt},       // length not a multiple of 4
      {"Q===", std::nullopt},      // three padding characters
      {"QQ==QUJD", std::nullopt},  // data after padding
      {"QU JD", std::nullopt},     // blank
      {"QUJD\n", std::nullopt},    // line break
      {"QU*D", std::nullopt},      // outside the alphabet
      {"QU-D", std::nullopt},      // URL-safe alphabet is another alphabet
      {"QUJDé===", std::nullopt},  // non-ASCII
  };
  for (const auto& c : cases) {
    if (c.bytes) {
      EXPECT_EQ(base64_decode_strict(c.text), *c.bytes) << c.text;
    } else {
      // Another exception type fails the case too, so callers can rely on ValueError for refused
      // text.
      EXPECT_THROW(base64_decode_strict(c.text), olvara::ValueError) << c.text;
    }
  }
}

// The cases break one stage after another: the file's JSON, the Base64, the decryption, then the
// payload's JSON, encoding and shape. Two payloads contain "geheim" so that a parser message
// quoting its input would show up in the log.
TEST_F(Credentials, UnreadableFilesAreLoggedOnceAndGiveNothing) {
  const std::string prefix = "Gespeicherte OLVARA-Zugangsdaten konnten nicht gelesen werden: ";
  struct Case {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"not JSON", [&] { write_file(credential_path(root_), "{\"version\": 1,"); }},
      {"not an object", [&] { write_file(credential_path(root_), "[1, 2]"); }},
      {"data not Base64", [&] { write_file_with_data("QU*D"); }},
      {"decryption refused",
       [&] { write_file_with_data(olvara::platform::base64_encode("foreign")); }},
      {"payload not JSON",
       [&] { write_file_with_payload("{\"identity\":\"kunde\",\"password\":\"geheim"); }},
      {"payload not UTF-8", [&] { write_file_with_payload("{\"identity\":\"\xff\"}"); }},
      {"payload not an object", [&] { write_file_with_payload("[\"kunde\",\"geheim\"]"); }},
  };
  for (const auto& c : cases) {
    // The log is appended to, so it is cleared to make the count below belong to this case alone.
    // Removing a file that does not exist is no error, which matters in the first round.
    fs::remove(root_ / "run.log");
    c.write();
    // The failure must come back as an empty result; an exception leaving the load would end the
    // test here.
    EXPECT_FALSE(load_login_credentials(root_, services_)) << c.what;
    const std::string log = log_text();
    EXPECT_NE(log.find(prefix), std::string::npos) << c.what << ": " << log;
    // Counts line ends, so an error text with a line break of its own would fail here as well as a
    // second log entry.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.what << ": " << log;
    // Whatever went wrong, the log never quotes the decrypted payload.
    EXPECT_EQ(log.find("geheim"), std::string::npos) << c.what << ": " << log;
  }
  // The refusal's own message is what the log line carries.
  fs::remove(root_ / "run.log");
  // "foreign" is encoded properly but was not made by fake_protect. The Base64 stage passes and
  // the refusal comes from fake_unprotect, whose message is expected after the prefix.
  write_file_with_data(olvara::platform::base64_encode("foreign"));
  load_login_credentials(root_, services_);
  EXPECT_NE(log_text().find(prefix + "Entschluesselung abgelehnt (Fehler 13)"), std::string::npos);
}

TEST_F(Credentials, MissingFileAndEmptyMembersGiveNothingSilently) {
  // No file has been written yet. That is the normal state before the first login, so it is not
  // reported like an unreadable file.
  EXPECT_FALSE(load_login_credentials(root_, services_));
  // These payloads are valid JSON objects that lack a usable login: an identity that is empty once
  // trimmed, an empty password, a missing password and no members at all. They count as nothing
  // stored, not as a read error.
  for (const char* payload : {
           "{\"identity\":\"  \",\"password\":\"pw\"}",
           "{\"identity\":\"kunde\",\"password\":\"\"}",
           "{\"identity\":\"kunde\"}",
           "{}",
       }) {
    write_file_with_payload(payload);
    EXPECT_FALSE(load_login_credentials(root_, services_)) << payload;
  }
  // The log is not removed in between, so this one check covers the missing file and the four
  // payloads.
  EXPECT_FALSE(fs::exists(root_ / "run.log"));

  // The identity is trimmed, the password kept exactly.
  write_file_with_payload("{\"identity\":\" \\tkunde 4711 \",\"password\":\"  pw  \"}");
  // In the payload \t is a JSON escape and becomes a real tab, so trimming has to take tabs as
  // well as blanks. The blank in "kunde 4711" stays.
  const auto loaded = load_login_credentials(root_, services_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->identity, "kunde 4711");
  EXPECT_EQ(loaded->password, "  pw  ");
}

// Loading turns failures into an empty result, saving lets them out as OsError. A caller that
// saves has to be ready for the exception.
TEST_F(Credentials, SavingFailuresReachTheCaller) {
  // The root folder is not created by saving.
  const fs::path missing = root_ / "fehlt";
  EXPECT_THROW(save_login_credentials(missing, {"kunde", "pw"}, services_), olvara::OsError);
  EXPECT_FALSE(fs::exists(missing));

  // A failing encryption leaves an earlier file as it was.
  save_login_credentials(root_, {"alt", "altes-pw"}, services_);
  const std::string before = read_file(credential_path(root_));
  // A copy, so that replacing its encryption leaves `services_` working for the rest of the
  // fixture.
  CredentialServices failing = services_;
  // The return type has to be written out: a lambda that just throws would be deduced as void and
  // would not convert to the function type of `protect`.
  failing.protector.protect = [](std::string_view) -> std::string {
    throw olvara::OsError("CryptProtectData: abgelehnt");
  };
  EXPECT_THROW(save_login_credentials(root_, {"neu", "neues-pw"}, failing), olvara::OsError);
  // The comparison of the whole text holds only if encryption has succeeded before the old file is
  // touched.
  EXPECT_EQ(read_file(credential_path(root_)), before);
}

TEST_F(Credentials, PromptSavesLogsAndReturnsWhatWasEntered) {
  window_.answer.credentials = LoginCredentials{"kunde", "sehr-geheim"};
  const LoginCredentials got = prompt_for_login_credentials(root_, "Grund", "vorgabe", services_);
  EXPECT_EQ(window_.reason, "Grund");
  EXPECT_EQ(window_.default_identity, "vorgabe");
  EXPECT_EQ(got.identity, "kunde");
  EXPECT_EQ(got.password, "sehr-geheim");
  // Reads the login back from disk, which shows that the prompt stored it and did not merely
  // return it.
  ASSERT_TRUE(load_login_credentials(root_, services_));

  // The expected text starts at the "] " that closes the line's head and runs to the line end. It
  // thus fixes the full message and the absolute path, but not the time in front.
  const std::string log = log_text();
  EXPECT_NE(log.find("] OLVARA-Zugangsdaten lokal verschluesselt gespeichert: " +
                     olvara::platform::path_to_utf8(fs::absolute(credential_path(root_))) + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("sehr-geheim"), std::string::npos);

  // Cancelled: an error, nothing saved.
  fs::remove(credential_path(root_));
  // The file of the first half had to go first, or the check at the end could not tell a new save
  // from the old one. An answer without credentials means cancelled.
  window_.answer = {};
  try {
    prompt_for_login_credentials(root_, "", "", services_);
    FAIL() << "no error";
  } catch (const olvara::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "OLVARA-Zugangsdaten wurden nicht eingegeben.");
  }
  EXPECT_FALSE(fs::exists(credential_path(root_)));
}

TEST_F(Credentials, WindowThatTimedOutCountsAsCancelledAndIsLogged) {
  // 3600 seconds make 60 full minutes and are logged in minutes; 90 seconds would be 1.5 minutes
  // and stay in seconds, and 0.5 keeps its fraction.
  struct Case {
    std::optional<double> limit;
    const char* duration;
  } cases[] = {{60 * 60, "60 Minuten"}, {90, "90 Sekunden"}, {0.5, "0.5 Sekunden"}};
  for (const auto& c : cases) {
    fs::remove(root_ / "run.log");
    // The limit is process-wide and is read at the call, so setting it here is enough; it is not
    // passed as an argument.
    PROMPT_TIME_LIMIT_SECONDS = c.limit;
    // No credentials, and the flag that the time ran out. The caller gets the same error text as
    // for a cancel, so the log line is what tells the two apart.
    window_.answer = {std::nullopt, true};
    try {
      prompt_for_login_credentials(root_, "", "", services_);
      ADD_FAILURE() << "no error";
    } catch (const olvara::RuntimeError& e) {
      EXPECT_STREQ(e.what(), "OLVARA-Zugangsdaten wurden nicht eingegeben.");
    }
    EXPECT_EQ(window_.time_limit, c.limit) << "the window gets the process's limit";
    EXPECT_NE(log_text().find(std::string("] Zugangsdatenfenster nach ") + c.duration +
                              " ohne Eingabe geschlossen (Zeitlimit fuer Aufgabenlaeufe)\n"),
              std::string::npos)
        << log_text();
  }
  // Without a limit the window waits; a plain cancel logs nothing.
  PROMPT_TIME_LIMIT_SECONDS.reset();
  fs::remove(root_ / "run.log");
  window_.answer = {};
  EXPECT_THROW(prompt_for_login_credentials(root_, "", "", services_), olvara::RuntimeError);
  // The last round left 0.5 here, so an empty value proves that the call passed no limit.
  EXPECT_EQ(window_.time_limit, std::nullopt);
  EXPECT_EQ(log_text(), "");
  // Nothing in this test removes the credential file, so this covers the three timeouts and the
  // cancel together.
  EXPECT_FALSE(fs::exists(credential_path(root_)));
}

TEST_F(Credentials, LoadOrPromptAsksOnlyWhenNeeded) {
  // The steps build on each other: the first prompt stores the login that the second step finds,
  // and the forced prompt replaces it. They cannot be reordered.
  window_.answer.credentials = LoginCredentials{"neu", "neues-pw"};

  // Nothing stored: the window, without a default identity.
  EXPECT_EQ(load_or_prompt_login_credentials(root_, "Grund", false, services_).identity, "neu");
  EXPECT_EQ(window_.calls, 1);
  EXPECT_EQ(window_.default_identity, "");

  // Stored and not forced: no window.
  EXPECT_EQ(load_or_prompt_login_credentials(root_, "Grund", false, services_).password,
            "neues-pw");
  EXPECT_EQ(window_.calls, 1);

  // Forced: the window with the stored identity.
  window_.answer.credentials = LoginCredentials{"neu", "anderes-pw"};
  // The stored password is still "neues-pw", so "anderes-pw" can only have come from the window.
  // The later load shows that it also replaced the stored one.
  EXPECT_EQ(load_or_prompt_login_credentials(root_, "abgelehnt", true, services_).password,
            "anderes-pw");
  EXPECT_EQ(window_.calls, 2);
  EXPECT_EQ(window_.reason, "abgelehnt");
  EXPECT_EQ(window_.default_identity, "neu");
  EXPECT_EQ(load_login_credentials(root_, services_)->password, "anderes-pw");

  // Unreadable: one log line, then the window without a default identity.
  write_file_with_data("kaputt!");
  load_or_prompt_login_credentials(root_, "", false, services_);
  EXPECT_EQ(window_.calls, 3);
  EXPECT_EQ(window_.default_identity, "");
  EXPECT_NE(log_text().find("konnten nicht gelesen werden"), std::string::npos);
}

TEST_F(Credentials, ProcessWideServicesReplaceTheDefaults) {
  window_.answer.credentials = LoginCredentials{"global", "pw"};
  // Callers that pass no services get these. They refer to `window_`, so they have to be withdrawn
  // before the fixture is destroyed.
  set_credential_services(services_);
  EXPECT_EQ(load_or_prompt_login_credentials(root_).identity, "global");
  set_credential_services(std::nullopt);
  EXPECT_EQ(window_.calls, 1);
}

// A program without its window module beside it says so on the window's
// error path; the run then ends like any failed login.
TEST(CredentialWindow, MissingModuleIsTheWindowsLoadError) {
  const fs::path empty =
      fs::temp_directory_path() / ("olvara-ohne-modul-" + std::to_string(::getpid()));
  // The folder exists but is empty, so the module file is what is missing, not the directory.
  fs::create_directories(empty);
  set_credential_prompt_module_dir(empty);
  EXPECT_EQ(credential_prompt_module_path().parent_path(), empty);
  try {
    show_credential_prompt("", "");
    ADD_FAILURE() << "no error";
  } catch (const olvara::RuntimeError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("Zugangsdatenfenster konnte nicht geladen werden: "))
        << message;
    EXPECT_NE(message.find(olvara::platform::path_to_utf8(credential_prompt_module_path())),
              std::string::npos)
        << message;
  }
  // The override is process-wide. It must be lifted before the default path can be checked, and
  // later tests need the default too.
  set_credential_prompt_module_dir(std::nullopt);
  // By default the module lies beside the program.
  EXPECT_EQ(credential_prompt_module_path().parent_path(),
            olvara::platform::executable_path().parent_path());
  fs::remove_all(empty);
}

#if !defined(_WIN32)
TEST(CredentialProtection, OnlyWindowsProtectsCredentials) {
  // The unary plus turns both lambdas into plain function pointers. Without it they would have two
  // different types and could not stand in one list.
  for (auto call : {+[] { dpapi_protect("x"); }, +[] { dpapi_unprotect("x"); }}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const olvara::RuntimeError& e) {
      EXPECT_STREQ(e.what(),
                   "Verschluesselte Zugangsdaten werden derzeit nur unter Windows unterstuetzt.");
    }
  }
}

// Without a display the window fails with an error instead of the toolkit
// ending the process. This test program never starts Qt: the module does the
// check before it starts the toolkit.
TEST(CredentialWindow, MissingDisplayIsAnErrorNotAnAbort) {
  using olvara::platform::get_env;
  using olvara::platform::set_env;
  // The module from the build tree is needed here: the display check is inside it, so a failed
  // load would give a different message.
  set_credential_prompt_module_dir(fs::path(OLVARA_BINARY_DIR) / "batch");
  const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  std::vector<std::optional<std::string>> saved;
  // Saved by position, in the order of `names`, and before the first change below. An empty entry
  // means that the variable was not set.
  for (const char* name : names) saved.push_back(get_env(name));

  struct Case {
    std::optional<std::string> platform, display;
    std::string expected;
  } cases[] = {
      {"xcb", ":4711", "keine Bildschirmanzeige erreichbar (DISPLAY=:4711)"},
      {std::nullopt, std::nullopt,
       "keine Bildschirmanzeige erreichbar (DISPLAY ist nicht gesetzt)"},
      {"wayland", std::nullopt,
       "keine Wayland-Anzeige erreichbar (WAYLAND_DISPLAY ist nicht gesetzt)"},
  };
  // Cleared for all cases, so that a Wayland session of the person running the tests cannot
  // provide a display.
  set_env("WAYLAND_DISPLAY", std::nullopt);
  for (const auto& c : cases) {
    set_env("QT_QPA_PLATFORM", c.platform);
    set_env("DISPLAY", c.display);
    try {
      show_credential_prompt("", "");
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const olvara::RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Zugangsdatenfenster konnte nicht geladen werden: " + c.expected);
    }
  }
  // An empty saved value removes the variable again instead of leaving it set to an empty text.
  for (std::size_t i = 0; i < std::size(names); ++i) set_env(names[i], saved[i]);
  set_credential_prompt_module_dir(std::nullopt);
}
#endif
