// The batch's credential store on Windows, with nothing stood in: the file
// encrypted through the real data-protection API and read back, and the way
// through the real Win32 window module, loaded as the batch loads it: from
// the program's own folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "batch/credential_prompt.hpp"
#include "batch/credentials.hpp"
#include "batch/run_log.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/credentials.hpp"
#include "platform/digest.hpp"
#include "platform/system.hpp"
#include "tests/support/files.hpp"
#include "tests/support/prompt_window_win32.hpp"

namespace fs = std::filesystem;
using namespace olvara::batch;
using namespace olvara::test;

namespace {

const std::string kIdentity = "kunde J\xC3\xBCrgen";
// Blanks, letters beyond ASCII and one character outside the Basic
// Multilingual Plane: the password must come back byte for byte.
const std::string kPassword = " p\xC3\xA4 \xC3\x9F\xE2\x82\xAC \xF0\x9F\x98\x80 ";

class CredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A root folder whose name has a blank and a letter beyond ASCII.
    root_ = fs::temp_directory_path() /
            olvara::platform::path_from_utf8(
                "olvara Zug\xC3\xA4nge " + std::to_string(olvara::platform::current_process_id()) +
                " " + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    saved_log_ = LOG_PATH;
    saved_console_ = CONSOLE_OUTPUT;
    LOG_PATH = root_ / "run.log";
    CONSOLE_OUTPUT = false;
  }
  void TearDown() override {
    LOG_PATH = saved_log_;
    CONSOLE_OUTPUT = saved_console_;
    PROMPT_TIME_LIMIT_SECONDS.reset();
    fs::remove_all(root_);
  }
  std::string log_text() const { return read_file(root_ / "run.log"); }

  fs::path root_;
  fs::path saved_log_;
  bool saved_console_ = true;
};

}  // namespace

TEST_F(CredentialStore, SavedCredentialsReadBackThroughDpapi) {
  save_login_credentials(root_, {kIdentity, kPassword}, default_credential_services());

  // The file: the documented members, CRLF line ends, no final line end, and
  // neither the identity nor the password in the clear.
  const std::string text = read_file(credential_path(root_));
  EXPECT_TRUE(
      text.starts_with("{\r\n  \"version\": 1,\r\n  \"encryption\": "
                       "\"win32-dpapi-current-user\",\r\n  \"updated_at\": \""))
      << text;
  EXPECT_TRUE(text.ends_with("\"\r\n}")) << text;
  EXPECT_FALSE(contains(text, "kunde"));
  EXPECT_FALSE(contains(text, "\xE2\x82\xAC"));

  // The payload under the encryption: compact JSON, non-ASCII as UTF-8.
  const olvara::Json file = olvara::Json::parse(text);
  const std::string payload =
      dpapi_unprotect(base64_decode_strict(file.at("data").get<std::string>()));
  EXPECT_EQ(payload, "{\"identity\":\"" + kIdentity + "\",\"password\":\"" + kPassword + "\"}");

  const std::optional<LoginCredentials> loaded =
      load_login_credentials(root_, default_credential_services());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->identity, kIdentity);
  EXPECT_EQ(loaded->password, kPassword);
  EXPECT_EQ(log_text(), "");
}

TEST_F(CredentialStore, FileOfAnotherEntropyIsUnreadable) {
  // As a file of another program build (another entropy) would be: the
  // system refuses it, one log line, no credentials.
  const std::string payload = "{\"identity\":\"kunde\",\"password\":\"pw\"}";
  const std::string foreign = olvara::platform::protect_for_current_user(
      payload, CREDENTIAL_DESCRIPTION, "Andere-Entropie-31-Bytes-ASCII!");
  write_file(credential_path(root_),
             "{\"version\": 1, \"data\": \"" + olvara::platform::base64_encode(foreign) + "\"}");
  EXPECT_FALSE(load_login_credentials(root_, default_credential_services()));
  EXPECT_TRUE(contains(log_text(),
                       "Gespeicherte OLVARA-Zugangsdaten konnten nicht gelesen werden: "
                       "CryptUnprotectData: "))
      << log_text();
}

TEST_F(CredentialStore, ForcedPromptShowsTheStoredIdentityAndStoresTheNewPassword) {
  save_login_credentials(root_, {kIdentity, "alt"}, default_credential_services());

  // The window as a person answers it: the stored identity is there, the
  // password is typed, "Verschluesselt speichern". Should that go wrong, the
  // window's own time limit ends the prompt (the test then fails) instead of
  // leaving it open until the test is killed; the waits are long, for Wine
  // on a busy machine.
  PROMPT_TIME_LIMIT_SECONDS = 120;
  std::wstring shown_identity;
  auto person = std::async(std::launch::async, [&] {
    HWND window = nullptr;
    if (!wait_until([&] { return (window = find_top_level(false)) != nullptr; },
                    std::chrono::seconds(60))) {
      return;
    }
    const std::vector<HWND> fields = children(window, L"Edit");
    if (fields.size() != 2) {
      PostMessageW(window, WM_CLOSE, 0, 0);
      return;
    }
    shown_identity = text_of(fields[0]);
    const std::wstring typed = L" p\u00E4 \u00DF\u20AC \U0001F600 ";
    SendMessageW(fields[1], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    PostMessageW(child_with_text(window, L"Button", L"Verschluesselt speichern"), BM_CLICK, 0, 0);
  });
  const LoginCredentials entered = load_or_prompt_login_credentials(
      root_, "Das Portal hat die Zugangsdaten abgelehnt.", true, default_credential_services());
  person.get();
  EXPECT_EQ(shown_identity, L"kunde J\u00FCrgen");
  EXPECT_EQ(entered.identity, kIdentity);
  EXPECT_EQ(entered.password, kPassword);

  const std::optional<LoginCredentials> loaded =
      load_login_credentials(root_, default_credential_services());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->password, kPassword);
  EXPECT_TRUE(contains(log_text(), "OLVARA-Zugangsdaten lokal verschluesselt gespeichert: " +
                                       olvara::platform::path_to_utf8(credential_path(root_))))
      << log_text();
}

TEST_F(CredentialStore, ScheduledRunWindowClosesAfterItsTimeLimit) {
  PROMPT_TIME_LIMIT_SECONDS = 0.5;
  try {
    prompt_for_login_credentials(root_, "", "", default_credential_services());
    ADD_FAILURE() << "no error";
  } catch (const olvara::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "OLVARA-Zugangsdaten wurden nicht eingegeben.");
  }
  EXPECT_TRUE(contains(log_text(),
                       "Zugangsdatenfenster nach 0.5 Sekunden ohne Eingabe geschlossen "
                       "(Zeitlimit fuer Aufgabenlaeufe)"))
      << log_text();
  EXPECT_FALSE(fs::exists(credential_path(root_)));
  EXPECT_EQ(find_top_level(false), nullptr);
}
