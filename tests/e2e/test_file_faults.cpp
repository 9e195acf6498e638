// The settings file and the credential file survive a writer that is killed
// at any moment: a child process writes them over and over with the
// product's writers and gets SIGKILL after a random time, many times.
// Afterwards each file is exactly the old version or the new one, and the
// product's readers read it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "batch/credentials.hpp"
#include "batch/run_log.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/settings.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/fake_credentials.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixed_time.hpp"

namespace fs = std::filesystem;
using namespace olvara;

namespace {

// The two versions of the settings file and of the credential file that the
// killed writer alternates between, and how it writes them: with the
// product's own writers (save_json_file, save_login_credentials).
namespace versions {

const std::string SETTINGS_FILE = "olvara_log_assistant_config.json";

Json make_settings(int version) {
  Json packages = Json::array();
  for (int i = 0; i < 1000; ++i) {
    packages.push_back("OLVARA Hosting Paket " + std::to_string(i) + " Fassung " +
                       std::to_string(version) + " [4" + std::to_string(1000000 + i) + "]");
  }
  Json value = Json::object();
  value["version"] = version;
  value["packages"] = std::move(packages);
  return value;
}

// About 50 kB of settings, so that a write takes a while. Made once, so that
// the writer spends its time writing.
const Json& settings(int version) {
  static const Json made[2] = {make_settings(0), make_settings(1)};
  return made[version];
}

batch::LoginCredentials credentials(int version) {
  return {"kunde-" + std::to_string(version), "passwort der Fassung " + std::to_string(version)};
}

batch::CredentialServices credential_services() { return {test::fake_protector(), nullptr}; }

// The exact bytes of a version's file.
std::string file_text(const std::string& kind, int version) {
  if (kind == "settings") return core::format_json(settings(version), core::NonAscii::Keep);
  return batch::credential_file_text(credentials(version), test::fake_protector());
}

fs::path target(const std::string& kind, const fs::path& folder) {
  return kind == "settings" ? folder / SETTINGS_FILE : batch::credential_path(folder);
}

void write(const std::string& kind, const fs::path& folder, int version) {
  if (kind == "settings") {
    core::save_json_file(target(kind, folder), settings(version));
  } else {
    batch::save_login_credentials(folder, credentials(version), credential_services());
  }
}

}  // namespace versions

constexpr int kKills = 50;
constexpr int kMaxKills = 1000;

class KilledWriter : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    folder_ = test::make_temp_dir("olvara-killed-writer");
    // The credential file carries its time of writing: a fixed clock makes
    // both versions exact byte strings.
    core::set_clock([] { return test::fixed_time(); });
    batch::LOG_PATH = folder_ / "run.log";
  }
  void TearDown() override {
    core::set_clock({});
    batch::LOG_PATH.clear();
    if (!HasFailure()) fs::remove_all(folder_);
  }

  // A child that writes the new and the old version in turn, for ever. It
  // returns once the child has finished its first write: a fresh child's
  // first write is slowed by copying the pages it touches, and with a small
  // file that alone would outlast the kill's delay.
  pid_t start_writer(const std::string& kind) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      versions::write(kind, folder_, 1);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
      for (int version = 0;; version = 1 - version) versions::write(kind, folder_, version);
    }
    ::close(ready[1]);
    char byte = 0;
    if (child > 0 && ::read(ready[0], &byte, 1) != 1) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      ::close(ready[0]);
      return -1;
    }
    ::close(ready[0]);
    return child;
  }

  fs::path folder_;
};

}  // namespace

TEST_P(KilledWriter, LeavesTheOldFileOrTheNewOneNeverACutOne) {
  const std::string kind = GetParam();
  const fs::path target = versions::target(kind, folder_);
  const std::string old_text = versions::file_text(kind, 0);
  const std::string new_text = versions::file_text(kind, 1);
  // The first writes make the old version and tell how long a write takes
  // here (the fastest of a few, as the first one pays for cold caches); the
  // kills fall anywhere within the first three writes of a child.
  auto write_time = std::chrono::microseconds::max();
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    versions::write(kind, folder_, 0);
    write_time = std::min(write_time, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - started));
  }
  ASSERT_EQ(test::read_file(target), old_text);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay_us(0, 3 * write_time.count());
  int inside_a_write = 0;
  // Past kKills, it goes on killing until one kill has come inside a write,
  // so that a machine that happens to be slow cannot make the test prove
  // nothing; kMaxKills bounds that.
  int kill = 1;
  for (; kill <= kKills || (inside_a_write == 0 && kill <= kMaxKills); ++kill) {
    const pid_t writer = start_writer(kind);
    ASSERT_GT(writer, 0) << "fork failed";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";

    const std::string text = test::read_file(target);
    ASSERT_TRUE(text == old_text || text == new_text)
        << kind << ", kill " << kill << " (seed " << seed << "): " << text.size() << " bytes";
    // A temporary file beside it shows that the kill came inside a write.
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().extension() == ".tmp") ++inside_a_write;
    }
    // The product's readers take whatever is there.
    const int version = text == old_text ? 0 : 1;
    if (kind == "settings") {
      EXPECT_EQ(core::load_json_file(target), versions::settings(version));
    } else {
      const auto loaded = batch::load_login_credentials(folder_, versions::credential_services());
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->identity, versions::credentials(version).identity);
    }
  }
  EXPECT_GT(inside_a_write, 0) << "no kill came inside a write; the test proved nothing";
  std::printf("%s: %d of %d kills inside a write\n", kind.c_str(), inside_a_write, kill - 1);

  // A temporary file left by a killed writer does not stand in the way.
  versions::write(kind, folder_, 1);
  EXPECT_EQ(test::read_file(target), new_text);
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  EXPECT_FALSE(test::contains(test::read_file(folder_ / "run.log"), "nicht gelesen"));
}

INSTANTIATE_TEST_SUITE_P(SettingsAndCredentials, KilledWriter,
                         ::testing::Values("settings", "credentials"));
