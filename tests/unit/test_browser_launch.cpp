// Preparing the controlled browser's profile and starting it: against a stub
// debug endpoint on a real socket, and with a stand-in browser executable that
// records the arguments it was started with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/browser_launch.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/system.hpp"
#include "platform/tcp.hpp"
#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using namespace olvara::core;
using olvara::Json;

namespace {

using olvara::test::read_file;
using olvara::test::write_file;

// The preferences a new profile gets for `download_dir`, members in order.
Json expected_new_preferences(const fs::path& download_dir) {
  const std::string dir = native_path_text(download_dir.string());
  const Json download = {
      {"default_directory", dir}, {"directory_upgrade", true}, {"prompt_for_download", false}};
  return {
      {"account_values", {{"download", download}}},
      {"download", download},
      {"savefile", {{"default_directory", dir}}},
      {"profile",
       {{"exit_type", "Normal"},
        {"exited_cleanly", true},
        {"default_content_setting_values", {{"automatic_downloads", 1}}}}},
  };
}

// A loopback port on which nothing listens.
int unused_port() {
  auto listener = olvara::platform::TcpListener::listen_loopback(0);
  return listener.port();
}

// A debug endpoint stand-in on a real socket: answers every request with a
// small JSON object and records the request lines.
class StubEndpoint {
 public:
  StubEndpoint() : listener_(olvara::platform::TcpListener::listen_loopback(0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~StubEndpoint() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return listener_.port(); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      olvara::platform::TcpConnection connection;
      try {
        connection = listener_.accept(olvara::platform::Seconds(0.1));
      } catch (const olvara::TimeoutError&) {
        continue;
      }
      std::string head;
      char piece[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        std::size_t n = connection.receive(piece, sizeof piece);
        if (n == 0) break;
        head.append(piece, n);
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      const std::string body = R"({"Browser":"Stub/1.0","id":"T1"})";
      connection.send_all("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
  }

  olvara::platform::TcpListener listener_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

class BrowserLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("olvara-test-launch-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path preferences(const fs::path& profile) const {
    return profile / "Default" / "Preferences";
  }

  fs::path dir_;
};

}  // namespace

TEST_F(BrowserLaunch, NewProfileGetsExactlyThePreparedMembers) {
  const fs::path profile = dir_ / "profil";
  const fs::path downloads = dir_ / "downloads";
  configure_chrome_profile(profile, downloads);

  const std::string text = read_file(preferences(profile));
  EXPECT_EQ(Json::parse(text), expected_new_preferences(downloads));
  // Written in the settings-file format (two blanks, no final line end).
  EXPECT_EQ(text, expected_new_preferences(downloads).dump(2));
  // The download folder is given in Windows notation.
  EXPECT_EQ(Json::parse(text)["download"]["default_directory"],
            native_path_text(downloads.string()));
  EXPECT_NE(text.find("\\\\olvara-test-launch-"), std::string::npos);
}

TEST_F(BrowserLaunch, ExistingPreferencesKeepTheirOtherMembers) {
  const fs::path profile = dir_ / "profil";
  const fs::path downloads = dir_ / "downloads";
  write_file(preferences(profile), R"({
  "browser": {"window_placement": {"left": 10}},
  "download": {"extensions_to_open": "", "default_directory": "C:\\alt", "prompt_for_download": true},
  "profile": {"name": "Person 1", "exit_type": "Crashed", "default_content_setting_values": {"popups": 2}},
  "savefile": "kein Objekt",
  "account_values": {"other": 7}
})");
  configure_chrome_profile(profile, downloads);

  const Json prefs = Json::parse(read_file(preferences(profile)));
  const std::string dir = native_path_text(downloads.string());
  EXPECT_EQ(prefs["browser"], Json::parse(R"({"window_placement": {"left": 10}})"));
  // Other members of "download" stay, in their places; ours are set.
  EXPECT_EQ(prefs["download"], (Json{{"extensions_to_open", ""},
                                     {"default_directory", dir},
                                     {"prompt_for_download", false},
                                     {"directory_upgrade", true}}));
  EXPECT_EQ(prefs["profile"],
            (Json{{"name", "Person 1"},
                  {"exit_type", "Normal"},
                  {"default_content_setting_values", {{"popups", 2}, {"automatic_downloads", 1}}},
                  {"exited_cleanly", true}}));
  // A member that must hold an object but does not is replaced by one.
  EXPECT_EQ(prefs["savefile"], (Json{{"default_directory", dir}}));
  EXPECT_EQ(prefs["account_values"]["other"], 7);
  EXPECT_EQ(prefs["account_values"]["download"]["default_directory"], dir);
}

TEST_F(BrowserLaunch, BrokenPreferencesAreReplaced) {
  const fs::path downloads = dir_ / "downloads";
  for (const char* content :
       {"{\"download\": ", "[1, 2, 3]", "\"text\"", "{\"a\": \"\xff\xfe\"}"}) {
    const fs::path profile = dir_ / "profil";
    fs::remove_all(profile);
    write_file(preferences(profile), content);
    configure_chrome_profile(profile, downloads);
    EXPECT_EQ(Json::parse(read_file(preferences(profile))), expected_new_preferences(downloads))
        << content;
  }
}

TEST_F(BrowserLaunch, RunningEndpointGetsANewTabAndNoProcess) {
  StubEndpoint endpoint;
  const fs::path profile = dir_ / "profil";
  const fs::path downloads = dir_ / "neu" / "downloads";
  // The executable does not exist: it must not be needed.
  auto process = launch_controlled_chrome(dir_ / "fehlt" / "chrome", profile, endpoint.port(),
                                          "http://127.0.0.1:1/login?next=a b", downloads);
  EXPECT_FALSE(process.has_value());
  // The liveness probe, then the new tab with the login page.
  EXPECT_EQ(
      endpoint.requests(),
      (std::vector<std::string>{"GET /json/version HTTP/1.1",
                                "PUT /json/new?http://127.0.0.1:1/login?next=a%20b HTTP/1.1"}));
  // The profile is prepared all the same, and the download folder exists.
  EXPECT_EQ(Json::parse(read_file(preferences(profile))), expected_new_preferences(downloads));
  EXPECT_TRUE(fs::is_directory(downloads));
}

TEST_F(BrowserLaunch, NewBrowserGetsExactlyTheFourteenArguments) {
  // A stand-in browser in a folder with blanks that writes its arguments,
  // NUL-separated, beside itself.
  const fs::path exe = dir_ / "Programme mit Leer" / "chrome";
  write_file(exe,
             "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args\"\n");
  fs::permissions(exe, fs::perms::owner_all);
  const fs::path profile = dir_ / "Profil mit Leer";
  const fs::path downloads = dir_ / "Downloads";
  const int port = unused_port();
  const std::string url = "http://127.0.0.1:1/login?a=1&b=2";

  auto process = launch_controlled_chrome(exe, profile, port, url, downloads);
  ASSERT_TRUE(process.has_value());
  ASSERT_EQ(process->wait_for(olvara::platform::Seconds(30)), 0);

  std::vector<std::string> received;
  std::string bytes = read_file(exe.string() + ".args");
  for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos;
       start = end + 1) {
    received.push_back(bytes.substr(start, end - start));
  }
  const std::vector<std::string> expected = {
      exe.string(),
      "--remote-debugging-port=" + std::to_string(port),
      "--remote-debugging-address=127.0.0.1",
      "--user-data-dir=" + profile.string(),
      "--no-first-run",
      "--disable-session-crashed-bubble",
      "--hide-crash-restore-bubble",
      "--disable-popup-blocking",
      "--disable-features=DownloadBubble,DownloadBubbleV2",
      "--start-maximized",
      "--window-position=0,0",
      "--window-size=1920,1080",
      "--new-window",
      url,
  };
  EXPECT_EQ(received, expected);
  EXPECT_EQ(chrome_launch_arguments(exe, profile, port, url), expected);
  EXPECT_TRUE(fs::exists(preferences(profile)));
  EXPECT_TRUE(fs::is_directory(downloads));
}

TEST_F(BrowserLaunch, FailuresAreOsErrorsAndLeaveThePreparedProfile) {
  const fs::path profile = dir_ / "profil";
  const fs::path downloads = dir_ / "downloads";
  EXPECT_THROW(launch_controlled_chrome(dir_ / "fehlt" / "chrome", profile, unused_port(),
                                        "http://127.0.0.1:1/login", downloads),
               olvara::OsError);
  EXPECT_EQ(Json::parse(read_file(preferences(profile))), expected_new_preferences(downloads));

  // A folder that cannot be created: its parent is a file.
  write_file(dir_ / "datei", "x");
  EXPECT_THROW(launch_controlled_chrome("/bin/true", dir_ / "datei" / "profil", unused_port(),
                                        "http://127.0.0.1:1/login", downloads),
               olvara::OsError);
}
