// OlvaraLogsSetup: installs OLVARA Log Batch for the current Windows user
// (no elevated rights) and removes it again with --uninstall.
//
// Installed:
//   %LOCALAPPDATA%\Programs\QuinmereSoftware\OlvaraLogs   the payload, the
//       installer as OlvaraLogsSetup.exe, the marker installed-version.txt
//   %APPDATA%\Microsoft\Windows\Start Menu\Programs\QuinmereSoftware\OlvaraLogs
//       the shortcuts and "README Startmenue.txt"
//   HKCU\Software\QuinmereSoftware\OlvaraLogs and the per-user uninstall entry
//       HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OlvaraLogs
//
// Every step reports failure with an olvara::Error; main() turns it into the
// message on standard error and a non-zero exit status. Nothing already done
// is undone.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace olvara::setup {

// A shell shortcut at `path` (a .lnk file); empty texts are left unset. When
// it cannot be made, a command file of the same name with ".cmd" takes its
// place, starting the same program with the same arguments; no error then.
void create_shortcut(const std::filesystem::path& path, const std::string& target,
                     const std::string& arguments, const std::string& working_dir,
                     const std::string& icon, const std::string& description);

// Writes `text` as UTF-8 with a byte-order mark, creating the parent folders;
// line ends are the text's own.
void write_text(const std::filesystem::path& path, const std::string& text);

// The whole program; `args` with the program name first. Exit status: 0
// after a complete install or uninstall and after --help, 2 for a usage
// error, 1 for every other failure (the message on standard error).
int main(const std::vector<std::string>& args);

}  // namespace olvara::setup
