// The run history and the overview page when runs overlap or die: real
// processes (forked from this test) write them at the same time, through the
// product's step and lock, or get SIGKILL in the middle of it. No run's line
// may get lost, and a killed writer never takes lines with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "batch/archive_overview_page.hpp"
#include "batch/entry.hpp"
#include "batch/run_history.hpp"
#include "batch/run_log.hpp"
#include "platform/file_tree.hpp"
#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using namespace olvara;
using namespace olvara::batch;

namespace {

// Run `n` of writer `writer`; the writer and number are kept in the error
// text, where the test finds them again. `packages` makes the line longer.
HistoryRun run_of(int writer, int n, int packages = 2) {
  HistoryRun run;
  run.started_at = "2026-12-15T06:00:00";
  run.ended_at = "2026-12-15T06:05:00";
  run.exit_code = 2;
  run.error = std::to_string(writer) + ":" + std::to_string(n);
  for (int i = 0; i < packages; ++i) {
    run.packages.push_back(
        {"OLVARA Hosting Paket " + std::to_string(i) + " [4100" + std::to_string(i) + "]",
         i == 0 ? "error" : "already_exists", "Logfiles-Link nicht gefunden.",
         "access_log_20261207-20261213.gz", 120000 + i});
  }
  return run;
}

// The runs of the history as (writer, number), in file order.
std::vector<std::pair<int, int>> numbers(const HistoryReading& reading) {
  std::vector<std::pair<int, int>> found;
  for (const auto& run : reading.runs) {
    const auto colon = run.error.find(':');
    found.emplace_back(std::stoi(run.error.substr(0, colon)),
                       std::stoi(run.error.substr(colon + 1)));
  }
  return found;
}

// The count after `appends` more runs, starting from `count`: trimmed back to
// `trimmed` when past `limit`.
std::size_t count_after(std::size_t count, int appends, std::size_t limit, std::size_t trimmed) {
  for (int i = 0; i < appends; ++i) count = count + 1 > limit ? trimmed : count + 1;
  return count;
}

class RunHistoryProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::create_temp_folder("olvara-history-processes");
    CONSOLE_OUTPUT = false;
  }
  void TearDown() override {
    CONSOLE_OUTPUT = true;
    LOG_PATH.clear();
    if (!HasFailure()) fs::remove_all(root_);
  }

  fs::path history() const { return root_ / RUN_HISTORY_FILE_NAME; }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) {
      if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Two children that start `write(writer)` together, for writers 1 and 2;
  // both must end with 0.
  template <class Write>
  void run_two_writers(Write write) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int writer = 1; writer <= 2; ++writer) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0) << "fork failed";
      if (child == 0) {
        ::close(go[1]);
        char byte;
        if (::read(go[0], &byte, 1) != 0) ::_exit(3);  // waits for the parent's close
        try {
          write(writer);
        } catch (...) {
          ::_exit(4);
        }
        ::_exit(0);
      }
      children[writer - 1] = child;
    }
    ::close(go[0]);
    ::close(go[1]);  // both start now
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }

  fs::path root_;
};

}  // namespace

// Below the cap: the whole step of a run (lock, history line, overview page),
// 2 x 20 times at once. Every line is there, each writer's in its order,
// both pages were written and no temporary file is left.
TEST_F(RunHistoryProcesses, OverlappingRunsKeepEveryLine) {
  constexpr int kRuns = 20;
  run_two_writers([&](int writer) {
    LOG_PATH = root_ / ("lauf-" + std::to_string(writer) + ".log");
    for (int n = 1; n <= kRuns; ++n) {
      OverviewRun overview;
      overview.run = run_of(writer, n);
      write_history_and_overview(root_, overview);
    }
  });
  const HistoryReading reading = read_run_history(history());
  EXPECT_TRUE(reading.warnings.empty());
  const auto found = numbers(reading);
  ASSERT_EQ(found.size(), 2u * kRuns);
  for (int writer = 1; writer <= 2; ++writer) {
    std::vector<int> own;
    for (const auto& [w, n] : found) {
      if (w == writer) own.push_back(n);
    }
    std::vector<int> expected(kRuns);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(own, expected) << "writer " << writer;
    const std::string log = test::read_file(root_ / ("lauf-" + std::to_string(writer) + ".log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kRuns) << log;
    EXPECT_FALSE(test::contains(log, "nicht geschrieben")) << log;
  }
  EXPECT_TRUE(fs::exists(root_ / ARCHIVE_OVERVIEW_FILE_NAME));
  EXPECT_TRUE(temporaries().empty());
}

// A run that did not get the lock records its line in a side file, while
// the run that holds the lock appends, merges the side files and writes the
// page: 2 x 20 at once, the second writer never taking the lock. Every line
// is there, whole, each writer's in its order, and after one more run with
// the lock all of them are in the history itself.
TEST_F(RunHistoryProcesses, RunsWithoutTheLockLoseNoLine) {
  constexpr int kRuns = 20;
  run_two_writers([&](int writer) {
    LOG_PATH = root_ / ("lauf-" + std::to_string(writer) + ".log");
    for (int n = 1; n <= kRuns; ++n) {
      if (writer == 1) {
        OverviewRun overview;
        overview.run = run_of(writer, n, 40);
        write_history_and_overview(root_, overview);
      } else {
        append_run_history_unlocked(history(), run_of(writer, n, 40));
      }
    }
  });
  const HistoryReading reading = read_run_history(history());
  EXPECT_TRUE(reading.warnings.empty()) << reading.warnings.front();
  std::map<int, std::vector<int>> own;
  for (const auto& [w, n] : numbers(reading)) own[w].push_back(n);
  std::vector<int> expected(kRuns);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(own[1], expected);
  EXPECT_EQ(own[2], expected);

  append_run_history(history(), run_of(3, 1));
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_NE(entry.path().extension(), ".run") << "side file left: " << entry.path();
  }
  EXPECT_EQ(numbers(read_run_history(history())).size(), 2u * kRuns + 1);
}

// At the cap: each run appends or trims, with a small cap so that trims
// come often, 2 x 60 runs at once. The file holds exactly the last runs:
// the count that the appends give, the older lines' newest part, then both
// writers' runs, each without a gap.
TEST_F(RunHistoryProcesses, OverlappingRunsAtTheCapKeepExactlyTheLastOnes) {
  constexpr int kRuns = 60;
  constexpr std::size_t kLimit = 10, kTrimmed = 5;
  run_two_writers([&](int writer) {
    for (int n = 1; n <= kRuns; ++n) {
      auto lock = lock_run_history(history());
      if (!lock) throw std::runtime_error("no lock");
      append_run_history(history(), run_of(writer, n), {}, kLimit, kTrimmed);
    }
  });
  const HistoryReading reading = read_run_history(history());
  EXPECT_TRUE(reading.warnings.empty());
  const auto found = numbers(reading);
  ASSERT_EQ(found.size(), count_after(0, 2 * kRuns, kLimit, kTrimmed));
  std::map<int, std::vector<int>> own;
  for (const auto& [w, n] : found) own[w].push_back(n);
  // The last line is some writer's last run; each writer's runs in the file
  // run up to its last without a gap.
  EXPECT_EQ(found.back().second, kRuns);
  for (auto& [writer, runs] : own) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i], kRuns - static_cast<int>(runs.size() - 1 - i)) << "writer " << writer;
    }
  }
  EXPECT_TRUE(temporaries().empty());
}

// A writer that appends and trims over and over is killed at random moments.
// Afterwards the history holds every run it had, or the trimmed last ones,
// without a gap; a cut-off line is only skipped. The next run clears up what
// the killed ones left.
TEST_F(RunHistoryProcesses, AKilledWriterNeverLeavesTheHistoryShorter) {
  // Every other step appends, every other one trims.
  constexpr std::size_t kLimit = 10, kTrimmed = 9;
  constexpr int kKills = 20, kMaxKills = 400;
  // Long lines (300 packages, about 45 kB), so that a write takes a while;
  // no run is handed back ("since" lies after them all), so that the writer
  // spends its time writing.
  const std::string none = "9999";
  auto step = [&](int n) {
    append_run_history(history(), run_of(1, n, 300), none, kLimit, kTrimmed);
  };
  // Writes runs `first`, `first` + 1, ... for ever; tells `ready` when its
  // first step is done: a fresh child's first step is slowed by copying the
  // pages it touches.
  auto write_forever = [&](int first, int ready) {
    for (int n = first;; ++n) {
      {
        auto lock = lock_run_history(history());
        step(n);
      }
      if (ready >= 0) {
        const char byte = 1;
        if (::write(ready, &byte, 1) != 1) ::_exit(2);
        ::close(ready);
        ready = -1;
      }
    }
  };
  // How long a step takes here, to spread the kills over a few of them.
  const auto started = std::chrono::steady_clock::now();
  for (int n = 1; n <= 12; ++n) step(n);
  const auto step_us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count() /
                       12;

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay_us(0, 3 * step_us);
  int inside_a_write = 0;
  std::set<std::string> seen_temporaries;
  int kill = 1;
  for (; kill <= kKills || (inside_a_write == 0 && kill <= kMaxKills); ++kill) {
    const auto before = numbers(read_run_history(history()));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0) << "fork failed";
    if (writer == 0) {
      ::close(ready[0]);
      try {
        write_forever(before.back().second + 1, ready[1]);
      } catch (...) {
      }
      ::_exit(4);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started_writing = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!started_writing) ::kill(writer, SIGKILL);
    ASSERT_TRUE(started_writing) << "the writer failed before its first step";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";

    const HistoryReading reading = read_run_history(history());
    const auto after = numbers(reading);
    const std::string where =
        "kill " + std::to_string(kill) + " (seed " + std::to_string(seed) + ")";
    ASSERT_FALSE(after.empty()) << where;
    EXPECT_GE(after.size(), std::min(before.size(), kTrimmed)) << where;
    EXPECT_GE(after.back().second, before.back().second) << where;
    for (std::size_t i = 1; i < after.size(); ++i) {
      ASSERT_EQ(after[i].second, after[i - 1].second + 1) << where << ": a run is missing";
    }
    // A new temporary file or a cut-off last line shows that the kill came
    // inside a write.
    bool inside = false;
    for (const auto& name : temporaries()) inside |= seen_temporaries.insert(name).second;
    for (const auto& warning : reading.warnings) {
      inside |= test::contains(warning, "unvollstaendig");
    }
    inside_a_write += inside;
  }
  EXPECT_GT(inside_a_write, 0) << "no kill came inside a write; the test proved nothing";
  std::printf("%d of %d kills inside a write\n", inside_a_write, kill - 1);

  // The next run's step takes the lock the killed writer held and removes
  // its temporary files.
  LOG_PATH = root_ / "lauf.log";
  const int last = numbers(read_run_history(history())).back().second;
  OverviewRun overview;
  overview.run = run_of(1, last + 1);
  write_history_and_overview(root_, overview);
  EXPECT_EQ(numbers(read_run_history(history())).back().second, last + 1);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_FALSE(test::contains(test::read_file(LOG_PATH), "nicht geschrieben"));
}
