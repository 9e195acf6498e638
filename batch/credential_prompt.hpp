// The small always-on-top window in which the user enters the portal login.
// The window lives in a module of its own (OlvaraCredentialPrompt, beside
// the program) that is loaded only when the window is shown: a batch run
// that never asks maps no window toolkit code at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "batch/credentials.hpp"

namespace olvara::batch {

// Shows the window "OLVARA Zugangsdaten" with `reason` as explanation (the
// default text when empty) and the identity field pre-filled with
// `default_identity`; blocks until it closes. With a time limit the window
// closes by itself after that many seconds and the result says so. Returns
// the entered identity (trimmed) and password (unchanged), or no credentials
// when the user cancelled or the time ran out.
// Fails with RuntimeError "Zugangsdatenfenster konnte nicht geladen werden:
// <why>" when the module cannot be loaded or no window can be shown.
CredentialPromptResult show_credential_prompt(const std::string& reason,
                                              const std::string& default_identity,
                                              std::optional<double> time_limit_seconds = {});

// The module file that show_credential_prompt loads: OlvaraCredentialPrompt
// with the system's suffix, in the program's own folder unless another folder
// was set (tests use the build tree's).
std::filesystem::path credential_prompt_module_path();
void set_credential_prompt_module_dir(std::optional<std::filesystem::path> dir);

}  // namespace olvara::batch
