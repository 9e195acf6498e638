// Helper of the whole runs under Wine (test_batch_under_wine), cross-built:
//
//   batch_helper store-credentials ROOT IDENTITY PASSWORD
//       stores the login in ROOT's credential file through the real
//       data-protection API, as the batch itself does;
//   batch_helper run PROMPT_SECONDS [BATCH ARGUMENTS...]
//       runs the batch in this process with the credential window's time
//       limit for scheduled-task runs shortened to PROMPT_SECONDS.
//
// It lies beside OlvaraLogBatch.exe, so the batch finds its credential
// window module there.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/credentials.hpp"
#include "batch/entry.hpp"
#include "core/error.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
  using namespace olvara;
  const std::vector<std::string> args = platform::program_arguments(argc, argv);
  try {
    if (args.size() == 5 && args[1] == "store-credentials") {
      batch::save_login_credentials(platform::path_from_utf8(args[2]), {args[3], args[4]},
                                    batch::default_credential_services());
      return 0;
    }
    if (args.size() >= 3 && args[1] == "run") {
      batch::SCHEDULED_PROMPT_TIMEOUT_SECONDS = std::stod(args[2]);
      std::vector<std::string> batch_args = {"OlvaraLogBatch"};
      batch_args.insert(batch_args.end(), args.begin() + 3, args.end());
      return batch::main(batch_args);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "batch_helper: %s\n", e.what());
    return 3;
  }
  std::fprintf(stderr,
               "usage: batch_helper store-credentials ROOT IDENTITY PASSWORD\n"
               "       batch_helper run PROMPT_SECONDS [ARGUMENTS...]\n");
  return 2;
}
