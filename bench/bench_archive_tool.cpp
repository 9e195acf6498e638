// Command-line driver for timing the log archive from bench_archive.sh:
//
//   bench_archive_tool sha256 FILE         prints sha256_file(FILE)
//   bench_archive_tool import ROOT FILE    imports FILE into package "Bench" below ROOT
//
// Exit code 0 on success, 1 on a failure, 2 on a usage error.
#include <cstdio>
#include <exception>
#include <string>

#include "core/archive.hpp"
#include "core/error.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
  using namespace olvara;
  auto args = platform::program_arguments(argc, argv);
  try {
    if (args.size() == 3 && args[1] == "sha256") {
      std::printf("%s\n", core::sha256_file(platform::path_from_utf8(args[2])).c_str());
      return 0;
    }
    if (args.size() == 4 && args[1] == "import") {
      core::LogArchive archive(platform::path_from_utf8(args[2]), "Bench");
      core::ImportResult r = archive.import_file(platform::path_from_utf8(args[3]));
      std::printf("%s: %s\n", r.status.c_str(), r.detail.c_str());
      return r.status == core::STATUS_IMPORTED ? 0 : 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", format_error(e).c_str());
    return 1;
  }
  std::fprintf(stderr, "usage: bench_archive_tool sha256 FILE | import ROOT FILE\n");
  return 2;
}
