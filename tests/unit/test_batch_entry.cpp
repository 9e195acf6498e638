#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "batch/debug_port.hpp"
#include "batch/entry.hpp"
#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "core/error.hpp"
#include "platform/system.hpp"
#include "platform/tcp.hpp"
#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using namespace olvara::batch;
using olvara::platform::TcpListener;

namespace {

using olvara::test::read_file;

using olvara::test::EOL;

class BatchEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("olvara-entry-" + std::to_string(olvara::platform::current_process_id()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    saved_current_path_ = fs::current_path();
    saved_default_root_ = DEFAULT_ROOT;
    DEFAULT_ROOT = dir_ / "default-root";
    LOG_PATH.clear();
    CONSOLE_OUTPUT = false;
    RUN_HEALTH.reset();
  }
  void TearDown() override {
    LOG_PATH.clear();
    DEFAULT_ROOT = saved_default_root_;
    CONSOLE_OUTPUT = true;
    // Windows removes no folder that is a process's current folder.
    fs::current_path(saved_current_path_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  fs::path saved_current_path_;
  fs::path saved_default_root_;
};

// Listeners on `count` consecutive loopback ports, so a test can occupy a
// port range without a debug endpoint on it.
std::vector<TcpListener> occupy_consecutive_ports(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    TcpListener first = TcpListener::listen_loopback(0);
    int base = first.port();
    if (base + count > 65535) continue;
    std::vector<TcpListener> listeners;
    listeners.push_back(std::move(first));
    try {
      for (int i = 1; i < count; ++i) listeners.push_back(TcpListener::listen_loopback(base + i));
      return listeners;
    } catch (const olvara::OsError&) {
    }
  }
  throw std::runtime_error("no free port range");
}

}  // namespace

TEST_F(BatchEntry, CommandLineDefaultsAndPaths) {
  fs::current_path(dir_);
#ifdef _WIN32
  const std::string chrome = "C:\\x\\chrome.exe";
#else
  const std::string chrome = "/x/chrome";
#endif
  auto parsed = parse_batch_command_line({"--ro", "rel/root", "--chrome=" + chrome, "--sched"});
  ASSERT_TRUE(parsed.options);
  const auto& o = *parsed.options;
  EXPECT_EQ(o.port, 9223);
  EXPECT_EQ(o.root, fs::weakly_canonical(dir_) / "rel" / "root");
  EXPECT_EQ(o.chrome_path, olvara::platform::path_from_utf8(chrome));
  EXPECT_TRUE(o.scheduled_task);
  EXPECT_FALSE(o.diagnose);
  EXPECT_FALSE(o.log_file);
  EXPECT_EQ(o.login_url, "https://kundencenter.olvara.de/login");

  auto defaults = parse_batch_command_line({});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->root, DEFAULT_ROOT);

  auto help = parse_batch_command_line({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.message.find("Run OLVARA log download automation against a Chrome CDP port."),
            std::string::npos);
  EXPECT_NE(
      help.message.find("markiert den Lauf als Windows-Aufgabenlauf fuer die Morgenlauf-Pruefung"),
      std::string::npos);
}

TEST_F(BatchEntry, UsageErrorLeavesRunLogUntouched) {
  // The usage message goes to the console: without one, Windows shows it in a
  // message box that nobody here would close.
  CONSOLE_OUTPUT = true;
  fs::path log_file = dir_ / "olvara_batch_run.log";
  std::ofstream(log_file, std::ios::binary) << "previous run\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"OlvaraLogBatch", "--port", "x"},
                                        {"OlvaraLogBatch", "--port=70000"},
                                        {"OlvaraLogBatch", "--bogus"}}) {
    args.push_back("--root=" + olvara::platform::path_to_utf8(dir_));
    EXPECT_EQ(main(args), 2);
    EXPECT_EQ(read_file(log_file), "previous run\n");
  }
}

TEST_F(BatchEntry, OccupiedPortIsReplacedAndLogged) {
  auto taken = occupy_consecutive_ports(1);
  int port = taken[0].port();
  fs::path root = dir_ / "root";
  std::ofstream((fs::create_directories(root), root / "olvara_batch_run.log")) << "old content\n";

  int code = main({"OlvaraLogBatch", "--port", std::to_string(port), "--root",
                   olvara::platform::path_to_utf8(root)});
  EXPECT_EQ(code, 1);  // the run itself is not available yet
  std::string log_text = read_file(root / "olvara_batch_run.log");
  EXPECT_EQ(log_text.find("old content"), std::string::npos) << "run log must be emptied";
  EXPECT_NE(
      log_text.find(
          "] Debug-Port " + std::to_string(port) +
          " ist belegt, antwortet aber nicht als Chrome-Debug-Endpunkt; suche freien Ersatzport" +
          EOL),
      std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("] Nutze Ersatz-Debug-Port " + std::to_string(port + 1) + EOL),
            std::string::npos)
      << log_text;
  EXPECT_EQ(std::get<std::int64_t>(*RUN_HEALTH.get("debug_port")), port + 1);
  // debug_port comes right after package_count.
  auto snapshot = RUN_HEALTH.snapshot();
  EXPECT_EQ(snapshot[snapshot.size() - 2].first, "package_count");
  EXPECT_EQ(snapshot.back().first, "debug_port");
}

TEST_F(BatchEntry, FreePortIsUsedSilently) {
  int port = TcpListener::listen_loopback(0).port();  // closed again: free
  LOG_PATH = dir_ / "run.log";
  EXPECT_EQ(choose_debug_port(port), port);
  EXPECT_FALSE(fs::exists(LOG_PATH));
}

TEST_F(BatchEntry, AllThirteenPortsTaken) {
  auto taken = occupy_consecutive_ports(13);
  int port = taken[0].port();
  LOG_PATH = dir_ / "run.log";
  try {
    choose_debug_port(port);
    FAIL() << "expected an error";
  } catch (const olvara::Error& e) {
    EXPECT_EQ(e.message(),
              "Kein freier Chrome-Debug-Port ab " + std::to_string(port) + " gefunden.");
  }
  EXPECT_NE(read_file(LOG_PATH).find("suche freien Ersatzport"), std::string::npos);

  // Through main: exit code 1, no fatal record.
  fs::path root = dir_ / "r";
  EXPECT_EQ(main({"OlvaraLogBatch", "--port", std::to_string(port), "--root",
                  olvara::platform::path_to_utf8(root)}),
            1);
  EXPECT_EQ(read_file(root / "olvara_batch_run.log").find("FATAL"), std::string::npos);
}

TEST_F(BatchEntry, FatalRecordFallsBackToDefaultRoot) {
  fs::path blocker = dir_ / "blocker";
  std::ofstream(blocker) << "a file, not a folder";
  LOG_PATH = blocker / "sub" / "run.log";  // cannot be created
  write_fatal_error(olvara::TimeoutError("Paketliste nicht geladen"));
  std::string text = read_file(DEFAULT_ROOT / "olvara_batch_run.log");
  EXPECT_NE(text.find("] FATAL: TimeoutError('Paketliste nicht geladen')" + EOL), std::string::npos)
      << text;
  EXPECT_NE(text.find("test_batch_entry.cpp"), std::string::npos) << "trace names the throw site";
  EXPECT_EQ(text.substr(text.size() - 2 * EOL.size()), EOL + EOL)
      << "record ends with an empty line";

  // A writable run log takes the record, the fallback is not touched again.
  fs::remove(DEFAULT_ROOT / "olvara_batch_run.log");
  LOG_PATH = dir_ / "own.log";
  write_fatal_error(std::runtime_error("boom"));
  EXPECT_NE(read_file(LOG_PATH).find("FATAL: RuntimeError('boom')"), std::string::npos);
  EXPECT_FALSE(fs::exists(DEFAULT_ROOT / "olvara_batch_run.log"));
}

TEST_F(BatchEntry, HealthIncrement) {
  struct Case {
    std::optional<HealthValue> stored;
    std::int64_t expected;
  } cases[] = {
      {std::nullopt, 5},
      {HealthValue{std::string("3")}, 8},
      {HealthValue{std::string("drei")}, 5},
      {HealthValue{std::string()}, 5},
      {HealthValue{false}, 5},
      {HealthValue{std::int64_t{2}}, 7},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string key = "k" + std::to_string(i++);
    if (c.stored) health_set(key, *c.stored);
    EXPECT_EQ(health_increment(key, 5), c.expected) << key;
    EXPECT_EQ(std::get<std::int64_t>(*RUN_HEALTH.get(key)), c.expected);
  }
  EXPECT_EQ(health_increment("logfiles_click_count"), 1);
  // Setting an existing key keeps its place.
  health_set("browser_started", true);
  auto json = RUN_HEALTH.to_json();
  EXPECT_EQ(json.begin().key(), "started_at");
  EXPECT_EQ(std::next(json.begin()).key(), "browser_started");
  EXPECT_EQ(json["browser_started"], true);
}
