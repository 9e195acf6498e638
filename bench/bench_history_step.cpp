// Driver for history_step.sh: the run history and archive overview step at
// the end of a run, for a large account (500 packages with two years of
// weekly logs each, one run a day in the history).
//
//   bench_history_step prepare DIR RUNS   package folders in DIR/root and a
//                                         history of RUNS runs in DIR/history.jsonl
//   bench_history_step step DIR           copies that history into the root,
//                                         runs the step once (history line and
//                                         page), prints its wall and processor
//                                         time in milliseconds and the peak
//                                         memory so far, then the same for the
//                                         statistics step that follows it in a
//                                         run (nothing new: the summaries were
//                                         made when preparing)
//
// Preparing and measuring are separate processes, so that the peak memory
// of "step" is the step's own.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch/archive_overview.hpp"
#include "batch/archive_overview_page.hpp"
#include "batch/entry.hpp"
#include "batch/run_history.hpp"
#include "batch/run_log.hpp"
#include "batch/run_loop.hpp"
#include "batch/traffic_statistics.hpp"
#include "platform/file_append.hpp"
#include "platform/file_tree.hpp"

namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
using namespace olvara;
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

std::string weekly_name(Day monday) {
  return "access_log_" + compact(monday) + "-" + compact(monday + chr::days{6}) + ".gz";
}

// The run of `day`: every package's log of the week before, one package in
// fifty failed.
HistoryRun run_of(Day day) {
  HistoryRun run;
  run.started_at = day_text(day) + "T06:00:05";
  run.ended_at = day_text(day) + "T06:41:12";
  run.scheduled_task = true;
  run.exit_code = 2;
  const Day monday = day - chr::days{(chr::weekday{day}.c_encoding() + 6) % 7 + 7};
  for (int i = 0; i < PACKAGES; ++i) {
    if (i % 50 == 0) {
      run.packages.push_back({label(i), "error", "Logfiles-Link nicht gefunden.", "", {}});
    } else {
      run.packages.push_back(
          {label(i), "already_exists", "schon im Archiv", weekly_name(monday), 200000 + i});
    }
  }
  return run;
}

int prepare(const fs::path& dir, int runs) {
  const fs::path root = dir / "root";
  const Day last_monday = TODAY - chr::days{9};
  for (int i = 0; i < PACKAGES; ++i) {
    const fs::path folder = root / safe_folder_name(label(i));
    platform::create_folders(folder);
    for (int w = 0; w < WEEKS; ++w) {
      if (i % 7 == 0 && (w == 20 || w == 21)) continue;
      const Day monday = last_monday - chr::days{7 * (WEEKS - 1 - w)};
      // Small files, written without a flush each: only their names and
      // sizes matter to the page.
      std::ofstream(folder / weekly_name(monday), std::ios::binary)
          << std::string(static_cast<std::size_t>(200 + (i * 31 + w) % 97), 'x');
    }
  }
  const fs::path history = dir / "history.jsonl";
  std::ofstream(history, std::ios::binary | std::ios::trunc);
  std::string text;
  for (int n = runs; n >= 1; --n) {
    text += history_line(run_of(TODAY - chr::days{n}));
    if (text.size() > (8u << 20)) {
      platform::append_file_synced(history, text);
      text.clear();
    }
  }
  platform::append_file_synced(history, text);
  // The packages' statistics summaries, as the first run with these folders
  // leaves them: the measured step then finds nothing new.
  CONSOLE_OUTPUT = false;
  std::vector<std::string> labels;
  for (int i = 0; i < PACKAGES; ++i) labels.push_back(label(i));
  run_statistics_step(root, labels);
  std::printf("history_bytes %ju\n",
              static_cast<std::uintmax_t>(platform::file_info(history).size));
  return 0;
}

// User and system time of this process so far: on a shared machine less
// noisy than the wall clock, which also counts waiting for the disk.
double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

long peak_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int step(const fs::path& dir) {
  const fs::path root = dir / "root";
  platform::copy_file_with_attributes(dir / "history.jsonl", root / RUN_HISTORY_FILE_NAME);
  CONSOLE_OUTPUT = false;
  OverviewRun overview;
  overview.run = run_of(TODAY);
  overview.check_overall = "error";
  overview.report_href = "olvara_batch_report.txt";
  overview.log_href = "olvara_batch_run.log";
  overview.check_href = "olvara_morgenlauf_pruefung.txt";
  double cpu_before = cpu_ms();
  auto started = chr::steady_clock::now();
  const auto history = write_history_and_page(root, overview);
  if (!history) return 1;
  auto ms = chr::duration<double, std::milli>(chr::steady_clock::now() - started).count();
  std::printf("step_ms %.1f\nstep_cpu_ms %.1f\nstep_peak_kb %ld\n", ms, cpu_ms() - cpu_before,
              peak_kb());

  cpu_before = cpu_ms();
  started = chr::steady_clock::now();
  const bool news = update_traffic_statistics(root, *history, overview);
  ms = chr::duration<double, std::milli>(chr::steady_clock::now() - started).count();
  std::printf("statistics_ms %.1f\nstatistics_cpu_ms %.1f\n", ms, cpu_ms() - cpu_before);
  return news ? 1 : 0;  // the summaries were all there
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "prepare") == 0)
    return prepare(argv[2], std::stoi(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "step") == 0) return step(argv[2]);
  std::fprintf(stderr, "usage: %s prepare DIR RUNS | step DIR\n", argv[0]);
  return 2;
}
