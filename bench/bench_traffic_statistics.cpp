// The daily cost of the traffic statistics:
//
//   BM_NothingNewDemo      a run that finds no new log, demo size (three
//                          packages with one log each): the step and the
//                          glances the overview reads
//   BM_NewLogsLargeAccount 500 packages with two years of weekly logs
//                          already summarised, and one new log of 20,000
//                          lines in each: the whole step (500 summaries,
//                          statistics files, pages and CSVs)
//   BM_PagesLargeAccount   the same account, nothing new, every package
//                          page and CSV missing: the pages alone
//
// The summarised logs of the large account are small stand-in files whose
// summaries are written into the statistics files directly (as the step
// would have made them); the new logs are one generated log of 20,000
// lines (bench/traffic_log_generator.hpp) copied into every package.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/archive_overview.hpp"
#include "batch/run_loop.hpp"
#include "batch/traffic_statistics.hpp"
#include "bench/traffic_log_generator.hpp"
#include "core/atomic_file.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
using namespace olvara;
using namespace olvara::batch;

constexpr int PACKAGES = 500;
constexpr int WEEKS = 104;
const Day LAST_MONDAY = Day{chr::year{2026} / 12 / 7};

std::string compact(Day day) {
  std::string text = day_text(day);
  return text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
}

std::string log_name(Day monday) {
  return "access_log_" + compact(monday) + "-" + compact(monday + chr::days{6}) + ".gz";
}

std::string label(int i) { return "OLVARA Hosting Premium " + std::to_string(41000000 + i); }

// A plausible week summary: seven days, full ranked lists.
core::LogSummary week_summary(Day monday, int seed) {
  core::LogSummary s;
  s.format = "combined";
  s.lines = 20000 + seed % 997;
  s.unreadable = seed % 3;
  s.period = core::SummaryPeriod{monday, monday + chr::days{6}};
  for (int d = 0; d < 7; ++d) {
    core::DayFigures f;
    f.day = monday + chr::days{d};
    f.requests = 2800 + (seed * 31 + d * 17) % 400;
    f.page_views = f.requests * 4 / 10;
    f.visitors = f.requests / 9;
    f.bytes = f.requests * 21000;
    f.status = {f.requests * 8 / 10, f.requests / 10, f.requests / 12, f.requests / 200};
    f.not_found = f.requests / 14;
    f.bots = f.requests / 5;
    s.days.push_back(f);
  }
  for (std::size_t h = 0; h < 24; ++h) s.hours[h] = 400 + static_cast<std::int64_t>(h) * 37;
  for (int i = 0; i < 20; ++i) {
    s.top_pages.push_back(
        {"/produkte/kategorie-" + std::to_string((i + seed) % 40) + "/seite-" + std::to_string(i),
         2000 - i * 60});
    s.top_not_found.push_back({"/alt/" + std::to_string(i * 13 + seed % 50) + ".php", 300 - i * 9});
  }
  for (int i = 0; i < 10; ++i) {
    s.referrers.push_back({"www.verweis-" + std::to_string(i) + ".example", 200 - i * 11});
    s.families.push_back({i % 2 ? "Chrome" : "Googlebot" + std::to_string(i), 3000 - i * 200});
  }
  return s;
}

struct LargeAccount {
  fs::path root;
  fs::path new_log;  // the generated log copied in as each package's new log
  std::vector<std::string> labels;
  std::vector<std::string> statistics;  // each package's statistics file before the new log

  LargeAccount() {
    root = platform::create_temp_folder("olvara-bench-statistik");
    new_log = root / "neu.gz";
    bench::write_generated_log(new_log, 20000, 7, day_text(LAST_MONDAY + chr::days{7}));
    for (int p = 0; p < PACKAGES; ++p) {
      labels.push_back(label(p));
      const fs::path folder = root / safe_folder_name(labels.back());
      std::vector<StoredLogSummary> logs;
      for (int w = 0; w < WEEKS; ++w) {
        const Day monday = LAST_MONDAY - chr::days{7 * (WEEKS - 1 - w)};
        const fs::path file = folder / log_name(monday);
        platform::create_folders(folder);
        // A stand-in, not flushed: 52,000 of them would take minutes else.
        if (std::FILE* f = std::fopen(platform::path_to_utf8(file).c_str(), "wb")) {
          std::fputc('x', f);
          std::fclose(f);
        }
        const platform::FileInfo info = platform::file_info(file);
        logs.push_back(
            {log_name(monday), info.size, info.modified_ns, week_summary(monday, p + w)});
      }
      statistics.push_back(statistics_file_text(std::move(logs)));
    }
  }
  ~LargeAccount() { platform::remove_tree(root); }

  fs::path folder(int p) const {
    return root / safe_folder_name(labels[static_cast<std::size_t>(p)]);
  }

  // The state before the run: statistics files of the old logs, no new log, no pages.
  void reset(bool with_new_logs) const {
    const std::string bytes = with_new_logs ? platform::read_file_shared(new_log) : std::string();
    for (int p = 0; p < PACKAGES; ++p) {
      const fs::path folder = this->folder(p);
      core::write_file_atomically(folder / STATISTICS_FILE_NAME,
                                  statistics[static_cast<std::size_t>(p)]);
      platform::remove_tree(folder / PACKAGE_PAGE_FILE_NAME);
      platform::remove_tree(folder / PACKAGE_CSV_FILE_NAME);
      const fs::path fresh = folder / log_name(LAST_MONDAY + chr::days{7});
      if (with_new_logs) {
        core::write_file_atomically(fresh, bytes);
      } else {
        platform::remove_tree(fresh);
      }
    }
  }
};

LargeAccount& large_account() {
  static LargeAccount account;
  return account;
}

void BM_NothingNewDemo(benchmark::State& state) {
  const fs::path root = platform::create_temp_folder("olvara-bench-demo");
  const std::vector<std::string> labels = {"OLVARA Hosting Basic [12345678]",
                                           "OLVARA Server Linux [87654321]",
                                           "OLVARA Hosting Plus [23456781]"};
  int lines = 400;
  for (const auto& l : labels) {
    bench::write_generated_log(root / safe_folder_name(l) / log_name(LAST_MONDAY), lines, 7,
                               day_text(LAST_MONDAY));
    lines -= 120;
  }
  run_statistics_step(root, labels);
  for (auto _ : state) {
    StatisticsStepResult result = run_statistics_step(root, labels);
    TrafficGlances glances = read_traffic_glances(root);
    if (result.new_summaries != 0 || glances.size() != 3) state.SkipWithError("unexpected work");
    benchmark::DoNotOptimize(glances);
  }
  platform::remove_tree(root);
}
BENCHMARK(BM_NothingNewDemo)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_NewLogsLargeAccount(benchmark::State& state) {
  const LargeAccount& account = large_account();
  for (auto _ : state) {
    state.PauseTiming();
    account.reset(true);
    state.ResumeTiming();
    StatisticsStepResult result = run_statistics_step(account.root, account.labels);
    if (result.new_summaries != PACKAGES || result.pages != PACKAGES) {
      state.SkipWithError("not every package was summarised");
    }
  }
  state.counters["lines"] = 20000.0 * PACKAGES;
}
// The step works on two threads: CPU time is the process's.
BENCHMARK(BM_NewLogsLargeAccount)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_PagesLargeAccount(benchmark::State& state) {
  const LargeAccount& account = large_account();
  account.reset(true);
  run_statistics_step(account.root, account.labels);
  std::uintmax_t page_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int p = 0; p < PACKAGES; ++p) {
      platform::remove_tree(account.folder(p) / PACKAGE_PAGE_FILE_NAME);
    }
    state.ResumeTiming();
    StatisticsStepResult result = run_statistics_step(account.root, account.labels);
    if (result.new_summaries != 0 || result.pages != PACKAGES) state.SkipWithError("pages missing");
  }
  page_bytes = platform::file_info(account.folder(0) / PACKAGE_PAGE_FILE_NAME).size;
  state.counters["page_bytes"] = static_cast<double>(page_bytes);
  state.counters["statistics_file_bytes"] =
      static_cast<double>(platform::file_info(account.folder(0) / STATISTICS_FILE_NAME).size);
}
BENCHMARK(BM_PagesLargeAccount)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
