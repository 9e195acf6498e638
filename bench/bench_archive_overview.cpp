// The archive overview page for a large account: 500 packages with two
// years of weekly logs each, a few failed runs and some gaps. Measures
// computing and writing the page from the file names in memory, and the
// whole step of a run (folders listed, page written atomically). The page's
// size is reported as the counter "page_bytes".
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch/archive_overview.hpp"
#include "batch/archive_overview_page.hpp"
#include "batch/run_history.hpp"
#include "batch/run_loop.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
using namespace olvara::batch;

constexpr int PACKAGES = 500;
constexpr int WEEKS = 104;
const Day TODAY = Day{chr::year{2026} / 12 / 16};

std::string compact(Day day) {
  std::string text = day_text(day);
  return text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
}

std::string label(int i) {
  return "OLVARA Hosting Premium Plus " + std::to_string(i) + " [" + std::to_string(41000000 + i) +
         "]";
}

// Weekly logs ending last Sunday; every 7th package misses two weeks.
std::vector<StoredFile> weekly_files(int package) {
  std::vector<StoredFile> files;
  const Day last_monday = TODAY - chr::days{9};
  for (int w = 0; w < WEEKS; ++w) {
    if (package % 7 == 0 && (w == 20 || w == 21)) continue;
    const Day monday = last_monday - chr::days{7 * (WEEKS - 1 - w)};
    files.push_back({"access_log_" + compact(monday) + "-" + compact(monday + chr::days{6}) + ".gz",
                     200000 + 1000 * ((package * 31 + w * 17) % 97)});
  }
  return files;
}

OverviewRun last_run() {
  OverviewRun last;
  last.run.started_at = "2026-12-16T06:00:05";
  last.run.ended_at = "2026-12-16T06:41:12";
  last.run.scheduled_task = true;
  last.run.exit_code = 2;
  for (int i = 0; i < PACKAGES; ++i) {
    last.run.packages.push_back({label(i), i % 50 == 0 ? "error" : "downloaded", "OK", "", 1});
  }
  last.check_overall = "error";
  last.report_href = "olvara_batch_report.txt";
  last.log_href = "olvara_batch_run.log";
  last.check_href = "olvara_morgenlauf_pruefung.txt";
  return last;
}

void BM_ArchiveOverviewPage(benchmark::State& state) {
  std::vector<PackageFiles> packages;
  for (int i = 0; i < PACKAGES; ++i) {
    PackageFiles p{label(i), weekly_files(i), {}, "downloaded"};
    if (i % 50 == 0) p.failures.push_back({"2026-12-16T06:00:05", "Logfiles-Link nicht gefunden."});
    packages.push_back(std::move(p));
  }
  const OverviewRun last = last_run();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const ArchiveCoverage coverage = compute_archive_coverage(packages, TODAY);
    const std::string page = render_archive_overview(coverage, last, "2026-12-16 06:41:12");
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ArchiveOverviewPage)->Unit(benchmark::kMillisecond);

// The step as the run does it: 52,000 files in 500 folders listed, the page
// computed and written atomically.
void BM_WriteArchiveOverview(benchmark::State& state) {
  const fs::path root = olvara::platform::create_temp_folder("olvara-bench-overview");
  for (int i = 0; i < PACKAGES; ++i) {
    const fs::path folder = root / safe_folder_name(label(i));
    fs::create_directories(folder);
    for (const auto& file : weekly_files(i)) {
      // Sizes scaled down a thousand times to keep the folder small.
      std::ofstream(folder / file.name, std::ios::binary)
          << std::string(static_cast<std::size_t>(file.size / 1000), 'x');
    }
  }
  const OverviewRun last = last_run();
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    const fs::path page = write_archive_overview(root, {last.run}, last);
    bytes = fs::file_size(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  fs::remove_all(root);
}
BENCHMARK(BM_WriteArchiveOverview)->Unit(benchmark::kMillisecond);

// Reading a full history before the page is written: 1,000 runs of 500
// packages each (the cap of the file), about 60 MB.
void BM_ReadFullRunHistory(benchmark::State& state) {
  const fs::path root = olvara::platform::create_temp_folder("olvara-bench-history");
  const fs::path file = root / std::string(RUN_HISTORY_FILE_NAME);
  HistoryRun run = last_run().run;
  for (auto& p : run.packages) p.file = "access_log_20261207-20261213.gz";
  std::string text;
  for (int i = 0; i < 1000; ++i) text += history_line(run);
  std::ofstream(file, std::ios::binary) << text;
  for (auto _ : state) {
    const HistoryReading reading = read_run_history(file);
    if (reading.runs.size() != 1000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(reading.runs.data());
  }
  state.counters["file_bytes"] = static_cast<double>(text.size());
  fs::remove_all(root);
}
BENCHMARK(BM_ReadFullRunHistory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
