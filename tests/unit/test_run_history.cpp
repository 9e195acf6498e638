// The run history file: one line per run appended, a cut-off last line
// skipped with a warning, at most the last runs kept.
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/run_history.hpp"
#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "tests/support/files.hpp"

using namespace olvara;
using namespace olvara::batch;
namespace fs = std::filesystem;
using olvara::test::read_file;
using olvara::test::write_file;

namespace {

class RunHistory : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform::create_temp_folder("olvara-history"); }
  void TearDown() override { fs::remove_all(root_); }

  static HistoryRun run_number(int n) {
    HistoryRun run;
    run.started_at = "2026-12-16T06:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n % 60);
    run.ended_at = "2026-12-16T06:05:00";
    run.scheduled_task = n % 2 == 0;
    run.exit_code = n % 3;
    run.packages = {
        {"Paket Grün [4100000" + std::to_string(n % 10) + "]", "downloaded", "OK",
         "access_log_20261207-20261213.gz", 1000 + n},
        {"Mail", "error", "Direkter Download fehlgeschlagen: \"weg\"\n", "", std::nullopt}};
    return run;
  }

  fs::path root_;
  fs::path file() const { return root_ / RUN_HISTORY_FILE_NAME; }
};

}  // namespace

TEST_F(RunHistory, EachRunAppendsOneLineThatReadsBackTheSame) {
  EXPECT_TRUE(read_run_history(file()).runs.empty()) << "no file yet: no runs, no warning";
  EXPECT_TRUE(append_run_history(file(), run_number(1)).empty());
  EXPECT_TRUE(append_run_history(file(), run_number(2)).empty());
  const std::string text = read_file(file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), history_line(run_number(1)));
  HistoryReading reading = read_run_history(file());
  EXPECT_TRUE(reading.warnings.empty());
  ASSERT_EQ(reading.runs.size(), 2u);
  EXPECT_EQ(reading.runs[0], run_number(1));
  EXPECT_EQ(reading.runs[1], run_number(2));
}

TEST_F(RunHistory, CutOffLastLineIsSkippedAndDoesNotSwallowTheNextRun) {
  append_run_history(file(), run_number(1));
  const std::string second = history_line(run_number(2));
  write_file(file(), read_file(file()) + second.substr(0, second.size() / 2));

  HistoryReading reading = read_run_history(file());
  ASSERT_EQ(reading.runs.size(), 1u);
  ASSERT_EQ(reading.warnings.size(), 1u);
  EXPECT_EQ(reading.warnings[0],
            "Zeile 2 der Laufhistorie ist unvollstaendig und wird uebersprungen.");

  // The next run starts a line of its own; the cut line stays skipped.
  EXPECT_EQ(append_run_history(file(), run_number(3)).size(), 1u);
  reading = read_run_history(file());
  ASSERT_EQ(reading.runs.size(), 2u);
  EXPECT_EQ(reading.runs[1], run_number(3));
  EXPECT_EQ(reading.warnings,
            std::vector<std::string>{
                "Zeile 2 der Laufhistorie ist kein gueltiger Laufeintrag und wird uebersprungen."});
}

TEST_F(RunHistory, OnlyTheLastRunsAreKept) {
  // Written as a full file first: 1,000 appends would flush to the disk 1,000 times.
  std::string text;
  for (int n = 1; n <= 1000; ++n) text += history_line(run_number(n));
  write_file(file(), text);
  append_run_history(file(), run_number(1001));
  HistoryReading reading = read_run_history(file());
  ASSERT_EQ(reading.runs.size(), 1000u);
  EXPECT_EQ(reading.runs.front(), run_number(2));
  EXPECT_EQ(reading.runs.back(), run_number(1001));
  EXPECT_FALSE(fs::exists(root_ / "olvara_batch_history.jsonl.tmp"));

  // A smaller limit drops the oldest lines, skipped ones with them.
  write_file(file(), read_file(file()) + "{\"kaputt\n");
  append_run_history(file(), run_number(1002), 3);
  reading = read_run_history(file());
  ASSERT_EQ(reading.runs.size(), 3u);
  EXPECT_TRUE(reading.warnings.empty());
  EXPECT_EQ(reading.runs.front(), run_number(1000));
  EXPECT_EQ(reading.runs.back(), run_number(1002));
}

TEST_F(RunHistory, PackageEntryNamesTheFileAndItsSize) {
  write_file(root_ / "Paket" / "access_log_20261207-20261213.gz", std::string(321, 'x'));
  PackageResult result{
      "Paket",
      "",
      (root_ / "Paket").string(),
      "downloaded",
      "OK",
      std::vector<std::string>{(root_ / "Paket" / "access_log_20261207-20261213.gz").string()}};
  EXPECT_EQ(history_package(result),
            (HistoryPackage{"Paket", "downloaded", "OK", "access_log_20261207-20261213.gz", 321}));
  result.files = std::vector<std::string>{(root_ / "weg.gz").string()};
  EXPECT_EQ(history_package(result).size, std::nullopt);
  result.files.reset();
  EXPECT_EQ(history_package(result).file, "");
}

TEST_F(RunHistory, UnwritableFileIsAnOsError) {
  fs::create_directories(file());  // a folder in the file's place
  EXPECT_THROW(append_run_history(file(), run_number(1)), OsError);
}
