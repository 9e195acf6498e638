// Loading the credential window module and calling it.
#include "batch/credential_prompt.hpp"

#include <algorithm>
#include <vector>

#include "batch/credential_prompt_module.hpp"
#include "core/error.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/memory_wipe.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLoadFailure = "Zugangsdatenfenster konnte nicht geladen werden: ";

std::optional<fs::path>& module_dir_override() {
  static std::optional<fs::path> dir;
  return dir;
}

// The module's entry. A module stays loaded for the rest of the process once
// it is: the window toolkit keeps its application object and threads, and
// cannot be unloaded under them. (Only tests move the module's folder.)
OlvaraPromptShow prompt_entry() {
  static auto* loaded = new std::vector<platform::DynamicLibrary>();
  const fs::path wanted = credential_prompt_module_path();
  if (loaded->empty() || loaded->back().file() != wanted) loaded->emplace_back(wanted);
  return loaded->back().function_as<OlvaraPromptShow>(OLVARA_PROMPT_SHOW_FUNCTION);
}

// What the module hands back during one call; the login is wiped when it goes.
struct Received {
  LoginCredentials login;
  std::string problem;
};

// Copies the text straight into its field: no temporary holds the password.
void receive(void* context, int field, const char* text, std::size_t size) {
  Received& received = *static_cast<Received*>(context);
  std::string* target = field == OLVARA_PROMPT_IDENTITY   ? &received.login.identity
                        : field == OLVARA_PROMPT_PASSWORD ? &received.login.password
                        : field == OLVARA_PROMPT_PROBLEM  ? &received.problem
                                                          : nullptr;
  if (!target) return;
  // A field handed back twice: the earlier text goes first.
  platform::wipe(*target);
  if (text) target->assign(text, size);
}

}  // namespace

fs::path credential_prompt_module_path() {
  const fs::path dir = module_dir_override().value_or(platform::executable_path().parent_path());
  return dir / platform::path_from_utf8(platform::module_file_name(OLVARA_PROMPT_MODULE_STEM));
}

void set_credential_prompt_module_dir(std::optional<fs::path> dir) {
  module_dir_override() = std::move(dir);
}

CredentialPromptResult show_credential_prompt(const std::string& reason,
                                              const std::string& default_identity,
                                              std::optional<double> time_limit_seconds) {
  OlvaraPromptShow show = nullptr;
  try {
    show = prompt_entry();
  } catch (const std::exception& error) {
    throw RuntimeError(kLoadFailure + error_text(error));
  }
  Received received;
  // A limit that is already used up still closes the window at once rather
  // than never.
  const double limit = time_limit_seconds ? std::max(*time_limit_seconds, 0.001) : 0.0;
  const OlvaraPromptCall call{OLVARA_PROMPT_INTERFACE_VERSION,
                              reason.c_str(),
                              default_identity.c_str(),
                              limit,
                              &received,
                              receive};
  switch (show(&call)) {
    case OLVARA_PROMPT_ENTERED:
      return {received.login, false};
    case OLVARA_PROMPT_CANCELLED:
      return {std::nullopt, false};
    case OLVARA_PROMPT_TIMED_OUT:
      return {std::nullopt, true};
    default:
      if (received.problem.empty()) {
        received.problem = "Modul " + platform::path_to_utf8(credential_prompt_module_path()) +
                           " passt nicht zu diesem Programm";
      }
      throw RuntimeError(kLoadFailure + received.problem);
  }
}

}  // namespace olvara::batch
