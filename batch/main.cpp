// OlvaraLogBatch and OlvaraLogBatchSilent: read the command line, run the batch.
#include "batch/entry.hpp"
#include "batch/run_log.hpp"
#include "platform/system.hpp"

#ifdef OLVARA_SILENT_BUILD
#ifdef _WIN32
#include <windows.h>
// A silent Windows build starts here. OLVARA_HAVE_MAIN then removes the main() below, so the
// program has one entry point.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  olvara::batch::CONSOLE_OUTPUT = false;
  return olvara::batch::main(olvara::platform::program_arguments(0, nullptr));
}
#define OLVARA_HAVE_MAIN
#endif
#endif

#ifndef OLVARA_HAVE_MAIN
int main(int argc, char** argv) {
#ifdef OLVARA_SILENT_BUILD
  // Reached by a silent build outside Windows; the flag must be set before the batch starts.
  olvara::batch::CONSOLE_OUTPUT = false;
#endif
  return olvara::batch::main(olvara::platform::program_arguments(argc, argv));
}
#endif
