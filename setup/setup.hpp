// OlvaraLogsSetup: installs OLVARA Log Batch for the current Windows user
// (no elevated rights) and removes it again with --uninstall.
//
// Installed:
//   %LOCALAPPDATA%\Programs\QuinmereSoftware\OlvaraLogs   the payload, the
//       installer as OlvaraLogsSetup.exe, the marker installed-version.txt and
//       installed-files.txt, the list of the payload's top-level entries
//   %APPDATA%\Microsoft\Windows\Start Menu\Programs\QuinmereSoftware\OlvaraLogs
//       the shortcuts and "README Startmenue.txt"
//   HKCU\Software\QuinmereSoftware\OlvaraLogs and the per-user uninstall entry
//       HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OlvaraLogs
//
// An uninstall removes those and, of what the programs keep there, the stored
// logins and the browser profiles; the archive, the package folders, the run
// history, the statistics and the reports stay, and a note in the folder
// says what it is. --remove-data deletes the whole folder instead.
//
// Every step reports failure with an olvara::Error; main() turns it into the
// message on standard error and a non-zero exit status. Nothing already done
// is undone.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace olvara::setup {

// What the programs keep in the installation folder that an uninstall
// removes although no installation put it there: the encrypted logins of the
// portal and of the mail server (with "<name>.tmp", left by a save that was
// cut off) and the browser profiles, which hold the portal's session
// cookies. The names are the programs' own (batch/credentials.hpp,
// batch/login.hpp, core/defaults.hpp); the installer does not link them.
inline constexpr std::array<std::string_view, 2> SECRET_FILE_NAMES = {
    "olvara_login_credentials.dpapi.json", "olvara_smtp_zugang.dpapi.json"};
inline constexpr std::array<std::string_view, 3> BROWSER_PROFILE_FOLDER_NAMES = {
    "browser-profile-batch-runs", "browser-profile-batch", "browser-profile-playwright"};

// Left in the installation folder by an uninstall that kept the data: says
// what the folder holds and how to remove it, and lets a later
// "--uninstall --remove-data" know the folder as one of ours.
inline constexpr std::string_view DATA_NOTE_FILE_NAME = "OLVARA_DATEN_LIESMICH.txt";

// A size as the uninstall message shows it, with a decimal comma:
//   0 -> "0 Bytes", 1 -> "1 Byte", 1023 -> "1023 Bytes", 1536 -> "1,5 KB",
//   5 * 1024^3 -> "5,0 GB" (units of 1024, up to TB)
std::string size_text(std::uint64_t bytes);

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
