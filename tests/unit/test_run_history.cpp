// The run history file: one line per run appended, lines that cannot be read
// skipped with a warning naming their line, the file trimmed with slack, the
// runs for the overview page handed back from the same reading, and the lock
// that overlapping runs take turns at.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "batch/archive_overview_page.hpp"
#include "batch/entry.hpp"
#include "batch/run_history.hpp"
#include "batch/run_log.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"
#include "tests/support/files.hpp"

using namespace olvara;
using namespace olvara::batch;
namespace fs = std::filesystem;
using olvara::test::read_file;
using olvara::test::write_file;

namespace {

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Run `n` started on day n of 2026 (day 1 is 2026-01-01), at a second that
// tells it apart within the day.
HistoryRun run_number(int n) {
  const int month = 1 + (n - 1) / 28 % 12, day = 1 + (n - 1) % 28;
  HistoryRun run;
  run.started_at =
      "2026-" + two_digits(month) + "-" + two_digits(day) + "T06:00:" + two_digits(n % 60);
  run.ended_at = run.started_at.substr(0, 11) + "06:05:00";
  run.scheduled_task = n % 2 == 0;
  run.exit_code = n % 3;
  run.error = "Lauf " + std::to_string(n);
  run.packages = {
      {"Paket Grün [4100000" + std::to_string(n % 10) + "]", "downloaded", "OK",
       "access_log_20261207-20261213.gz", 1000 + n},
      {"Mail", "error", "Direkter Download fehlgeschlagen: \"weg\"\n", "", std::nullopt}};
  return run;
}

std::string lines_of(int from, int to) {
  std::string text;
  for (int n = from; n <= to; ++n) text += history_line(run_number(n));
  return text;
}

std::vector<HistoryRun> runs_of(int from, int to) {
  std::vector<HistoryRun> runs;
  for (int n = from; n <= to; ++n) runs.push_back(run_number(n));
  return runs;
}

std::string without_line_end(std::string line) {
  line.pop_back();
  return line;
}

std::string skipped(int line, bool cut_off) {
  return "Zeile " + std::to_string(line) + " der Laufhistorie ist " +
         (cut_off ? "unvollstaendig" : "ungueltig") + " und wird uebersprungen.";
}

class RunHistory : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform::create_temp_folder("olvara-history"); }
  void TearDown() override {
    LOG_PATH.clear();
    platform::remove_tree_best_effort(root_);
  }

  fs::path file() const { return root_ / RUN_HISTORY_FILE_NAME; }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    for (const fs::path& entry : platform::list_folder(root_)) {
      if (entry.extension() == ".tmp") names.push_back(platform::path_to_utf8(entry.filename()));
    }
    return names;
  }

  fs::path root_;
};

}  // namespace

TEST_F(RunHistory, EachRunAppendsOneLineThatReadsBackTheSame) {
  EXPECT_TRUE(read_run_history(file()).runs.empty()) << "no file yet: no runs, no warning";
  HistoryReading first = append_run_history(file(), run_number(1));
  EXPECT_EQ(first.runs, runs_of(1, 1));
  EXPECT_TRUE(first.warnings.empty());
  HistoryReading second = append_run_history(file(), run_number(2));
  EXPECT_EQ(second.runs, runs_of(1, 2)) << "the runs before it and the new one";
  EXPECT_EQ(read_file(file()), lines_of(1, 2));
  HistoryReading reading = read_run_history(file());
  EXPECT_TRUE(reading.warnings.empty());
  EXPECT_EQ(reading.runs, runs_of(1, 2));
}

// Whatever a crash, an editor or a full disk left in the file: no run ends
// over it, what can be read is read, and each skipped line is named by its
// line in the file (blank lines count). Only a last line without its line
// end is "unvollstaendig"; the next run's line starts on a line of its own.
TEST_F(RunHistory, UnreadableLinesAreSkippedWithTheirLineNumbers) {
  const std::string one = history_line(run_number(1));
  const std::string two = history_line(run_number(2));
  const std::string cut = two.substr(0, two.size() / 2);
  struct Case {
    const char* name;
    std::string content;
    int runs;                           // records in it (runs 1, 2, ...)
    std::vector<std::string> warnings;  // when read as it is
    std::vector<std::string> after;     // when read after the next run's line
  };
  const std::vector<Case> cases = {
      {"blank without line end", " ", 0, {}, {}},
      {"carriage return alone", "\r", 0, {}, {}},
      {"blank lines", "\n \n\t\r\n", 0, {}, {}},
      {"record without line end", without_line_end(one), 1, {}, {}},
      {"cut-off last line after blanks",
       one + "\n\n" + cut,
       1,
       {skipped(4, true)},
       {skipped(4, false)}},
      {"complete invalid last line",
       one + "\n{\"kaputt\":1}\n",
       1,
       {skipped(3, false)},
       {skipped(3, false)}},
      {"invalid line in the middle, CR LF",
       "\r\nnicht json\r\n" + one,
       1,
       {skipped(2, false)},
       {skipped(2, false)}},
      {"cut-off line without anything else", cut, 0, {skipped(1, true)}, {skipped(1, false)}},
      {"two records around a cut one",
       one + cut + "\n" + two,
       2,
       {skipped(2, false)},
       {skipped(2, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.content);
    HistoryReading reading = read_run_history(file());
    EXPECT_EQ(reading.runs, runs_of(1, c.runs));
    EXPECT_EQ(reading.warnings, c.warnings);

    HistoryReading appended = append_run_history(file(), run_number(9));
    EXPECT_EQ(appended.warnings, c.warnings);
    std::vector<HistoryRun> expected = runs_of(1, c.runs);
    expected.push_back(run_number(9));
    EXPECT_EQ(appended.runs, expected);
    reading = read_run_history(file());
    EXPECT_EQ(reading.runs, expected) << "the new line stands on its own";
    EXPECT_EQ(reading.warnings, c.after);
  }
}

// Past the limit the file goes back to the last runs of the trimmed size,
// the kept lines byte for byte; skipped lines go then. Below the limit each
// run only appends.
TEST_F(RunHistory, PastTheLimitTheFileIsTrimmedWithSlack) {
  // Written as a full file first: 1,000 appends would flush to the disk 1,000 times.
  write_file(file(), lines_of(1, 999));
  append_run_history(file(), run_number(1000));
  EXPECT_EQ(read_file(file()), lines_of(1, 1000)) << "at the limit: appended";
  HistoryReading trimmed = append_run_history(file(), run_number(1001));
  EXPECT_EQ(read_file(file()), lines_of(102, 1001)) << "past it: the last 900";
  EXPECT_EQ(trimmed.runs, runs_of(102, 1001)) << "dropped runs are not handed on";
  EXPECT_TRUE(temporaries().empty());

  // Smaller sizes: a blank and a broken line among the records.
  write_file(file(), lines_of(1, 2) + "\n{\"kaputt\n" + lines_of(3, 5));
  HistoryReading reading = append_run_history(file(), run_number(6), {}, 5, 3);
  EXPECT_EQ(reading.warnings, std::vector<std::string>{skipped(4, false)});
  EXPECT_EQ(read_file(file()), lines_of(4, 6));
  EXPECT_EQ(reading.runs, runs_of(4, 6));
}

// The overview page shows the last weeks only: runs that started before
// `since` are not handed on, and their lines are not even parsed. Lines that
// do not start like a record are always checked.
TEST_F(RunHistory, RunsBeforeTheShownWeeksAreNeitherParsedNorHandedOn) {
  // Runs 1 to 40 started from 2026-01-01 to 2026-02-12; run 30 on 2026-02-02.
  const std::string since = run_number(30).started_at.substr(0, 10);
  ASSERT_EQ(since, "2026-02-02");
  // An old line that only looks like a record stays unread; the same
  // with a day in the shown weeks is skipped with a warning.
  const std::string old_broken = "{\"started_at\":\"2026-01-05T06:00:00\",\"packages\":[]}\n";
  const std::string new_broken = "{\"started_at\":\"2026-02-05T06:00:00\",\"packages\":[]}\n";
  write_file(file(), lines_of(1, 29) + old_broken + "kaputt\n" + lines_of(30, 40) + new_broken);
  HistoryReading reading = append_run_history(file(), run_number(41), since);
  EXPECT_EQ(reading.runs, runs_of(30, 41));
  EXPECT_EQ(reading.warnings, (std::vector<std::string>{skipped(31, false), skipped(43, false)}));
}

// Whether the task ever ran is known from the whole file: the first
// scheduled run's start, also from a line before `since` that is not parsed.
TEST_F(RunHistory, TheFirstScheduledRunIsFoundAlsoBeforeTheShownWeeks) {
  auto by_hand = [](int from, int to) {
    std::string text;
    for (int n = from; n <= to; ++n) {
      HistoryRun run = run_number(n);
      run.scheduled_task = false;
      text += history_line(run);
    }
    return text;
  };
  const std::string since = run_number(30).started_at.substr(0, 10);
  // A line of the task with its members in another order, before the
  // shown weeks: still found without parsing the whole line.
  const std::string reordered = R"({"started_at":"2026-01-03T06:00:00","ended_at":"b",)"
                                R"("exit_code":0,"error":"","scheduled_task":true,"packages":[]})"
                                "\n";
  HistoryRun scheduled_last = run_number(41);
  scheduled_last.scheduled_task = true;
  const struct {
    const char* name;
    std::string content;
    std::string first;  // "" none
    std::string first_after_append;
  } cases[] = {
      {"the task ran before the shown weeks", by_hand(1, 3) + lines_of(4, 40),
       run_number(4).started_at, run_number(4).started_at},
      {"members in another order", by_hand(1, 2) + reordered + by_hand(4, 40),
       "2026-01-03T06:00:00", "2026-01-03T06:00:00"},
      {"only inside the shown weeks", by_hand(1, 31) + lines_of(32, 40), run_number(32).started_at,
       run_number(32).started_at},
      {"never: the appended run of the task is the first", by_hand(1, 40), "",
       scheduled_last.started_at},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.content);
    const HistoryReading reading = read_run_history(file(), since);
    EXPECT_EQ(reading.first_scheduled_start, c.first);
    EXPECT_EQ(reading.runs.size(), 11u) << "runs 30 to 40 only";
    EXPECT_EQ(append_run_history(file(), scheduled_last, since).first_scheduled_start,
              c.first_after_append);
  }
}

// What is a record: the members the run needs, of their types; members it
// does not know, in any order and nesting, are passed over.
TEST(HistoryLine, RecordsNeedTheirMembersOfTheirTypes) {
  auto run = [](std::string started, std::string error, std::vector<HistoryPackage> packages) {
    return HistoryRun{std::move(started), "b", true, 2, std::move(error), std::move(packages)};
  };
  const HistoryPackage full{"P", "error", "d", "f", 5};
  const std::string tail = R"(,"ended_at":"b","scheduled_task":true,"exit_code":2)";
  struct Case {
    std::string line;
    std::optional<HistoryRun> run;
  };
  const std::vector<Case> cases = {
      {R"({"started_at":"a")" + tail +
           R"(,"error":"e","packages":[{"package":"P","status":"error","detail":"d","file":"f","size":5}]})",
       run("a", "e", {full})},
      {R"({"x":{"packages":[1],"started_at":7},"packages":[{"status":"ok","y":[{"package":1}],)"
       R"("package":"P","size":"5"}],"exit_code":2,"scheduled_task":true,"ended_at":"b",)"
       R"("started_at":"a","error":3})",
       run("a", "", {{"P", "ok", "", "", std::nullopt}})},
      {R"({"started_at":"a","started_at":"c")" + tail + R"(,"packages":[]})", run("c", "", {})},
      {R"({"started_at":"a")" + tail + R"(,"packages":[]} x)", std::nullopt},
      {R"({"started_at":"a")" + tail + R"(,"packages":[{"package":"P","st)", std::nullopt},
      {R"({"ended_at":"b","scheduled_task":true,"exit_code":2,"packages":[]})", std::nullopt},
      {R"({"started_at":1)" + tail + R"(,"packages":[]})", std::nullopt},
      {R"({"started_at":{"a":1})" + tail + R"(,"packages":[]})", std::nullopt},
      {R"({"started_at":"a","ended_at":"b","scheduled_task":"ja","exit_code":2,"packages":[]})",
       std::nullopt},
      {R"({"started_at":"a","ended_at":"b","scheduled_task":true,"exit_code":1.5,"packages":[]})",
       std::nullopt},
      {R"({"started_at":"a")" + tail + R"(,"packages":{}})", std::nullopt},
      {R"({"started_at":"a")" + tail + R"(,"packages":[[]]})", std::nullopt},
      {R"({"started_at":"a")" + tail + R"(,"packages":["P"]})", std::nullopt},
      {R"({"started_at":"a")" + tail + R"(,"packages":[{"package":"P"}]})", std::nullopt},
      {R"({"started_at":"a")" + tail + R"(,"packages":[{"package":["P"],"status":"ok"}]})",
       std::nullopt},
      {R"([{"started_at":"a"}])", std::nullopt},
      {"42", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_history_line(c.line), c.run) << c.line;
  }
  // A run's own line reads back as the run, odd texts included.
  HistoryRun odd = run("2026-12-16T06:00:01", "Zeile 1\nZeile \"2\" \\ ä",
                       {{"Paket [1]", "downloaded", "", "access_log.gz", std::nullopt}});
  EXPECT_EQ(parse_history_line(history_line(odd)), odd);
}

TEST_F(RunHistory, PackageEntryNamesTheFileAndItsSize) {
  write_file(root_ / "Paket" / "access_log_20261207-20261213.gz", std::string(321, 'x'));
  PackageResult result{"Paket",
                       "",
                       platform::path_to_utf8(root_ / "Paket"),
                       "downloaded",
                       "OK",
                       std::vector<std::string>{platform::path_to_utf8(
                           root_ / "Paket" / "access_log_20261207-20261213.gz")}};
  EXPECT_EQ(history_package(result),
            (HistoryPackage{"Paket", "downloaded", "OK", "access_log_20261207-20261213.gz", 321}));
  result.files = std::vector<std::string>{platform::path_to_utf8(root_ / "weg.gz")};
  EXPECT_EQ(history_package(result).size, std::nullopt);
  result.files.reset();
  EXPECT_EQ(history_package(result).file, "");
}

TEST_F(RunHistory, UnreadableOrUnwritableFileIsAnOsError) {
  platform::create_folders(file());  // a folder in the file's place
  EXPECT_THROW(read_run_history(file()), OsError);
  EXPECT_THROW(append_run_history(file(), run_number(1)), OsError);
}

TEST_F(RunHistory, LockFileBesideTheHistoryLetsOneRunAtATime) {
  std::optional<platform::FileLock> first = lock_run_history(file(), std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  EXPECT_TRUE(platform::file_info(root_ / "olvara_batch_history.lock").is_file());
  EXPECT_FALSE(lock_run_history(file(), std::chrono::milliseconds(100)));
  first.reset();
  EXPECT_TRUE(lock_run_history(file(), std::chrono::milliseconds(0)));
}

// Temporary files of writers that died go; anything else stays.
TEST_F(RunHistory, LeftoverTemporariesOfDeadWritersAreRemoved) {
  const fs::path left = core::unique_temporary_path(file());
  write_file(left, "halb");
  const std::vector<std::string> others = {
      "olvara_batch_history.jsonl.tmp",                 // another writer's fixed name
      "olvara_batch_history.jsonl.12-xyz.tmp",          // not a process and random part
      "olvara_archiv_uebersicht.html.12-0a1b2c3d.tmp",  // another file's
      "olvara_batch_history.jsonl"};
  for (const auto& name : others) write_file(root_ / name, "x");
  platform::create_folders(root_ / "olvara_batch_history.jsonl.7-0a1b2c3d.tmp");  // a folder

  remove_leftover_temporaries(file());
  EXPECT_FALSE(platform::entry_exists(left)) << platform::path_to_utf8(left);
  for (const auto& name : others) EXPECT_TRUE(platform::entry_exists(root_ / name)) << name;
  EXPECT_TRUE(platform::file_info(root_ / "olvara_batch_history.jsonl.7-0a1b2c3d.tmp").is_folder());
  remove_leftover_temporaries(root_ / "fehlt" / "olvara_batch_history.jsonl");  // never fails
}

// A run that does not get the lock within its wait still records its line,
// in a side file that readers see at once and the next run with the lock
// merges, leaves the page to the run that holds the lock, says so once in
// its log, and does not hang. Without its line its day would later be
// listed as missed.
TEST_F(RunHistory, ARunWithoutTheLockRecordsItsLineAndLeavesThePage) {
  write_file(file(), lines_of(1, 1) + history_line(run_number(2)).substr(0, 40));
  auto held = lock_run_history(file());  // another run's step
  ASSERT_TRUE(held);
  LOG_PATH = root_ / "lauf.log";
  RUN_HISTORY_LOCK_WAIT = std::chrono::milliseconds(300);
  OverviewRun overview;
  overview.run = run_number(3);
  write_history_and_overview(root_, overview);
  HistoryReading reading = read_run_history(file());
  EXPECT_EQ(reading.runs, (std::vector<HistoryRun>{run_number(1), run_number(3)}));
  EXPECT_EQ(reading.warnings, std::vector<std::string>{skipped(2, true)});
  EXPECT_EQ(read_file(file()), lines_of(1, 1) + history_line(run_number(2)).substr(0, 40))
      << "the history itself is not touched without the lock";
  EXPECT_FALSE(platform::entry_exists(root_ / ARCHIVE_OVERVIEW_FILE_NAME));
  const std::string log = test::read_file(LOG_PATH);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(test::contains(
      log,
      "Archivuebersicht wird in diesem Lauf nicht geschrieben, die Laufhistorie bekommt ihre "
      "Zeile ohne Sperre: die Sperrdatei " +
          platform::path_to_utf8(root_ / "olvara_batch_history.lock") +
          " war laenger als 300 ms von einem anderen Lauf belegt."))
      << log;

  overview.run = run_number(4);
  write_history_and_overview(root_, overview);
  reading = read_run_history(file());
  EXPECT_EQ(reading.runs, (std::vector<HistoryRun>{run_number(1), run_number(3), run_number(4)}));
  RUN_HISTORY_LOCK_WAIT = std::chrono::seconds(10);

  // The next run with the lock puts both into the history, in their order,
  // after a line end for the line cut off, and deletes their side files.
  held.reset();
  overview.run = run_number(5);
  write_history_and_overview(root_, overview);
  EXPECT_EQ(read_file(file()), lines_of(1, 1) + history_line(run_number(2)).substr(0, 40) + "\n" +
                                   history_line(run_number(3)) + history_line(run_number(4)) +
                                   history_line(run_number(5)));
  for (const fs::path& entry : platform::list_folder(root_)) {
    EXPECT_NE(entry.extension(), ".run") << "side file left: " << platform::path_to_utf8(entry);
  }
  EXPECT_TRUE(platform::file_info(root_ / ARCHIVE_OVERVIEW_FILE_NAME).is_file());
}

// A run whose first write of the page failed names the page's path when its
// write after the statistics succeeds; a run names it once.
TEST_F(RunHistory, ThePageIsNamedOnTheFirstWriteOfTheRunThatSucceeds) {
  LOG_PATH = root_ / "lauf.log";
  OverviewRun overview;
  overview.run = run_number(1);
  const fs::path page = root_ / ARCHIVE_OVERVIEW_FILE_NAME;
  write_file(page / "blockiert", "");  // a folder where the page belongs
  bool written = true;
  ASSERT_TRUE(write_history_and_page(root_, overview, &written));
  EXPECT_FALSE(written);
  platform::remove_tree(page);
  rewrite_overview_page(root_, overview, !written);
  rewrite_overview_page(root_, overview);  // a later write of the same run
  const std::string log = read_file(LOG_PATH);
  EXPECT_TRUE(test::contains(log, "Archivuebersicht konnte nicht geschrieben werden: ")) << log;
  // (The run log ends its lines with CR LF on Windows.)
  const std::string named = "Archivuebersicht: " + platform::path_to_utf8(page);
  ASSERT_TRUE(test::contains(log, named)) << log;
  EXPECT_EQ(log.find(named), log.rfind(named)) << log;
}

// The side files as the run with the lock merges them: their runs go in
// before its own, also when that trims the history; a damaged one is skipped
// with a warning and deleted; one whose line is in the history already (its
// merger died before deleting it) goes in no second time.
TEST_F(RunHistory, SideFilesAreMergedOnceAndDamagedOnesDropped) {
  write_file(file(), lines_of(1, 7));
  append_run_history_unlocked(file(), run_number(8));
  append_run_history_unlocked(file(), run_number(9));
  std::vector<fs::path> sides;
  for (const fs::path& entry : platform::list_folder(root_)) {
    if (entry != file()) sides.push_back(entry);
  }
  ASSERT_EQ(sides.size(), 2u);
  std::sort(sides.begin(), sides.end());
  const std::string side_of_8 = read_file(sides[0]);
  EXPECT_EQ(side_of_8, history_line(run_number(8)));
  EXPECT_TRUE(temporaries().empty());
  const std::string damaged = "olvara_batch_history.jsonl.00000000000000000001.12-0a1b2c3d.run";
  write_file(root_ / damaged, history_line(run_number(99)).substr(0, 50));
  const std::string warning =
      "Zusatzdatei " + damaged + " der Laufhistorie ist ungueltig und wird uebersprungen.";

  HistoryReading reading = read_run_history(file());
  EXPECT_EQ(reading.runs, runs_of(1, 9));
  EXPECT_EQ(reading.warnings, std::vector<std::string>{warning});

  // 7 + 2 + 1 > 9: trimmed to the last 5, the side files' runs among them.
  reading = append_run_history(file(), run_number(10), {}, 9, 5);
  EXPECT_EQ(reading.runs, runs_of(6, 10));
  EXPECT_EQ(reading.warnings, std::vector<std::string>{warning});
  EXPECT_EQ(read_file(file()), lines_of(6, 10));
  EXPECT_EQ(platform::list_folder(root_), std::vector<fs::path>{file()});

  // Run 8's side file once more, as a merger that died before deleting it
  // leaves it: read and merged without a second line.
  write_file(sides[0], side_of_8);
  EXPECT_EQ(read_run_history(file()).runs, runs_of(6, 10));
  reading = append_run_history(file(), run_number(11));
  EXPECT_EQ(reading.runs, runs_of(6, 11));
  EXPECT_TRUE(reading.warnings.empty());
  EXPECT_EQ(read_file(file()), lines_of(6, 11));
  EXPECT_FALSE(platform::entry_exists(sides[0]));
}

// The run with the lock trims the history at its cap (a copy into a
// temporary file, renamed over the history) while a run that gave up
// waiting records its line: the line must outlive the rename and be in the
// history once after the next run with the lock.
TEST_F(RunHistory, ALineRecordedWithoutTheLockDuringATrimIsKept) {
  auto run_of = [](int n, std::size_t detail) {
    HistoryRun run = run_number(1 + n % 300);
    run.error = "Lauf " + std::to_string(n);
    run.packages.resize(1);
    run.packages[0].detail = std::string(detail, 'x');
    return run;
  };
  {
    std::string text;  // 10 MB, so that the copy takes a while
    for (int n = 1; n <= 1000; ++n) text += history_line(run_of(n, 10000));
    write_file(file(), text);
  }
  const HistoryRun unlocked = run_of(5000, 10), locked = run_of(6000, 10), next = run_of(7000, 10);
  // The trim's temporary file (not a side file's) is there: the trim has
  // read the history and not yet renamed its copy.
  auto trimming = [&] {
    for (const std::string& name : temporaries()) {
      if (name.find(".run") == std::string::npos) return true;
    }
    return false;
  };
  std::atomic<bool> done{false}, recorded{false}, still_trimming{false};
  std::thread other([&] {
    while (!done) {
      if (trimming()) {
        append_run_history_unlocked(file(), unlocked);
        recorded = true;
        still_trimming = trimming();
        return;
      }
    }
  });
  append_run_history(file(), locked);
  done = true;
  other.join();
  ASSERT_TRUE(recorded) << "the trim ended before its temporary file was seen";
  EXPECT_TRUE(still_trimming);
  auto count = [](const HistoryReading& reading, const HistoryRun& run) {
    return std::count(reading.runs.begin(), reading.runs.end(), run);
  };
  HistoryReading reading = read_run_history(file());
  EXPECT_EQ(reading.runs.size(), 901u);
  EXPECT_EQ(count(reading, unlocked), 1);
  EXPECT_EQ(count(reading, locked), 1);

  reading = append_run_history(file(), next);
  EXPECT_EQ(count(reading, unlocked), 1);
  EXPECT_EQ(platform::list_folder(root_), std::vector<fs::path>{file()});
  reading = read_run_history(file());
  EXPECT_EQ(reading.runs.size(), 902u);
  EXPECT_EQ(count(reading, unlocked), 1) << "in the history itself now, once";
  EXPECT_EQ(reading.runs.back(), next);
}

// The page written again after the statistics finds this run in the history
// by comparing: a text that is not valid UTF-8, stored as U+FFFD, must not
// make it count the run a second time.
TEST_F(RunHistory, ARunWithTextThatIsNotUtf8IsCountedOnceOnTheRewrittenPage) {
  LOG_PATH = root_ / "lauf.log";
  OverviewRun mine;
  mine.run.started_at = "2026-12-15T06:00:00";
  mine.run.ended_at = "2026-12-15T06:05:00";
  mine.run.scheduled_task = true;
  mine.run.exit_code = 2;
  mine.run.packages = {{"Paket A [41000001]", "error", "Server sagt: caf\xe9", "", std::nullopt}};
  auto failures = [&] {
    const std::string page = read_file(root_ / ARCHIVE_OVERVIEW_FILE_NAME);
    const std::string mark = "</b>Fehlschlaege";
    const std::size_t end = page.find(mark);
    const std::size_t begin = page.rfind("<b>", end);
    if (end == std::string::npos || begin == std::string::npos) return std::string("keine");
    return page.substr(begin + 3, end - begin - 3);
  };
  ASSERT_TRUE(write_history_and_page(root_, mine));
  EXPECT_EQ(failures(), "1");
  rewrite_overview_page(root_, mine);
  EXPECT_EQ(failures(), "1");
}

// The page written once more after the statistics step reads the history
// again under the lock: a run that ended between this run's two page
// writes stays on the page.
TEST_F(RunHistory, ThePageAfterTheStatisticsKeepsARunThatEndedMeanwhile) {
  LOG_PATH = root_ / "lauf.log";
  auto run = [](const char* package, bool scheduled) {
    HistoryRun r;
    r.started_at = "2026-12-15T06:00:00";
    r.ended_at = "2026-12-15T06:05:00";
    r.scheduled_task = scheduled;
    r.exit_code = 2;
    r.packages = {{package, "error", "Logfiles-Link nicht gefunden.", "", std::nullopt}};
    return r;
  };
  OverviewRun mine, other;
  mine.run = run("Paket von Hand [41000001]", false);
  mine.run.packages[0].detail = "Fehler dieses Laufs";
  other.run = run("Paket der Aufgabe [41000002]", true);
  auto count = [](const std::string& page, const std::string& text) {
    std::size_t n = 0;
    for (auto at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(write_history_and_page(root_, mine));
  const std::size_t own_failure =
      count(read_file(root_ / ARCHIVE_OVERVIEW_FILE_NAME), "Fehler dieses Laufs");
  ASSERT_GT(own_failure, 0u);
  ASSERT_TRUE(write_history_and_page(root_, other));  // overlapping, ends first
  rewrite_overview_page(root_, mine);                 // after this run's statistics
  const std::string page = read_file(root_ / ARCHIVE_OVERVIEW_FILE_NAME);
  EXPECT_TRUE(test::contains(page, "Paket der Aufgabe [41000002]"));
  EXPECT_TRUE(test::contains(page, "Verpasste Aufgabenlaeufe")) << "the other run was the task's";
  // This run's line is no longer the history's last: still counted once.
  EXPECT_EQ(count(page, "Fehler dieses Laufs"), own_failure);
}
