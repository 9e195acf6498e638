// Parsing the package list as the batch reads it: a long account's list,
// snapshotted while scrolling, so every row appears once per scroll position.
#include <benchmark/benchmark.h>

#include <string>

#include "core/package.hpp"

namespace {

// The visible text of `packages` rows, the whole list repeated `repeats` times.
std::string package_list_snapshot(int packages, int repeats) {
  std::string list = "Alle Pakete\nSuche\nPaketname\tAuftragsnummer\tKennung\n";
  for (int i = 0; i < packages; ++i) {
    std::string n = std::to_string(i);
    list += "OLVARA Hosting Premium\nPlus " + n + "\n" + std::to_string(10000000 + i) + "\n";
    list += "Domain: kunde-" + n + ".de\twww.kunde-" + n + ".de, shop.kunde-" + n + ".com\n";
    list += "SSL-Zertifikat aktiv\nVerwalten\n";
  }
  list += "Weitere Produkte bestellen\nImpressum\tDatenschutzerklärung\n";
  std::string snapshot;
  for (int r = 0; r < repeats; ++r) snapshot += list;
  return snapshot;
}

void BM_ParsePackageList(benchmark::State& state) {
  const int packages = static_cast<int>(state.range(0));
  const int repeats = static_cast<int>(state.range(1));
  const std::string snapshot = package_list_snapshot(packages, repeats);
  for (auto _ : state) {
    auto parsed = olvara::core::parse_olvara_packages(snapshot);
    if (parsed.size() != static_cast<std::size_t>(packages)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetComplexityN(packages);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * snapshot.size()));
}
// 500 packages x 13 scroll positions is the largest list the batch expects;
// the smaller sizes show that the time grows linearly. A single pass over the
// list shows the cost of rows seen for the first time.
BENCHMARK(BM_ParsePackageList)
    ->Args({50, 13})
    ->Args({125, 13})
    ->Args({250, 13})
    ->Args({500, 13})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ParsePackageList)->Args({500, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
