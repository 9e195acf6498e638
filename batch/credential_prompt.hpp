// The small always-on-top window in which the user enters the portal login.
// The window toolkit is loaded only when the window is shown: a batch run that
// never asks touches no window code.
#pragma once

#include <optional>
#include <string>

#include "batch/credentials.hpp"

namespace olvara::batch {

// Why no window can be shown here, or nothing when one can. Checked without
// starting the toolkit, which would end the process when it finds no display:
// Windows always has one; elsewhere the chosen platform (QT_QPA_PLATFORM)
// decides, and for X11 a display connection is opened and closed again.
std::optional<std::string> window_toolkit_problem();

// Shows the window "OLVARA Zugangsdaten" with `reason` as explanation (the
// default text when empty) and the identity field pre-filled with
// `default_identity`; blocks until it closes. Returns the entered identity
// (trimmed) and password (unchanged), or nothing when the user cancelled.
// Fails with RuntimeError "Zugangsdatenfenster konnte nicht geladen werden:
// <why>" when no window can be shown.
std::optional<LoginCredentials> show_credential_prompt(const std::string& reason,
                                                       const std::string& default_identity);

}  // namespace olvara::batch
