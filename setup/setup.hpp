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
#include <optional>
#include <string>
#include <vector>

#include "setup/setup_constants.hpp"

namespace olvara::setup {

inline constexpr const char* SETUP_FILE_NAME = "OlvaraLogsSetup.exe";
inline constexpr const char* MARKER_FILE_NAME = "installed-version.txt";
inline constexpr const char* APP_REGISTRY_KEY = "Software\\QuinmereSoftware\\OlvaraLogs";
inline constexpr const char* UNINSTALL_REGISTRY_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OlvaraLogs";

// Set by main() when one of the arguments is exactly "--quiet": message()
// then shows nothing.
extern bool QUIET;

// %LOCALAPPDATA% and %APPDATA%; missing or empty: RuntimeError "LOCALAPPDATA
// ist nicht gesetzt." / "APPDATA ist nicht gesetzt.".
std::filesystem::path local_appdata();
std::filesystem::path appdata();
// %LOCALAPPDATA%\Programs\QuinmereSoftware\OlvaraLogs
std::filesystem::path default_install_dir();
// %APPDATA%\Microsoft\Windows\Start Menu\Programs\QuinmereSoftware\OlvaraLogs
std::filesystem::path start_menu_dir();

// The payload folder to install from. The payload that the program carries is
// unpacked into a temporary folder, removed again when the object goes. When
// the program carries none: "payload" beside the program, then
// build\olvara-log-batch-paket beside it. None of them: OsError
// "Setup-Payload fehlt.". A carried payload that is damaged or unsafe:
// ValueError "Setup-Payload ist beschaedigt: ...".
class PayloadFolder {
 public:
  PayloadFolder(std::filesystem::path folder, bool temporary);
  PayloadFolder(PayloadFolder&& other) noexcept;
  PayloadFolder& operator=(PayloadFolder&&) = delete;
  PayloadFolder(const PayloadFolder&) = delete;
  PayloadFolder& operator=(const PayloadFolder&) = delete;
  ~PayloadFolder();
  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool temporary_;
};
PayloadFolder payload_dir();

// One Start-menu shortcut: where it goes and what it starts.
struct StartMenuShortcut {
  std::string file_name;  // "OLVARA Log Batch starten.lnk"
  std::string program;    // full path of cmd.exe, powershell.exe or explorer.exe
  std::string arguments;
  std::string description;  // may be empty
};

// The shortcuts of the Start-menu folder for an installation in `target`, in
// their order ("Deinstallieren.lnk" only when OlvaraLogsSetup.exe is there).
// Programs from ComSpec and SystemRoot (defaults C:\Windows\System32\cmd.exe,
// C:\Windows).
std::vector<StartMenuShortcut> start_menu_shortcuts(const std::filesystem::path& target);

// The installation steps, in the order install() runs them.
void copy_payload_to(const std::filesystem::path& target);
void create_start_menu(const std::filesystem::path& target);
void write_registry(const std::filesystem::path& target);
void delete_registry();

// A shell shortcut at `path` (a .lnk file); empty texts are left unset. When
// it cannot be made, a command file of the same name with ".cmd" takes its
// place, starting the same program with the same arguments; no error then.
void create_shortcut(const std::filesystem::path& path, const std::string& target,
                     const std::string& arguments, const std::string& working_dir,
                     const std::string& icon, const std::string& description);

// Writes `text` as UTF-8 with a byte-order mark, creating the parent folders;
// line ends are the text's own.
void write_text(const std::filesystem::path& path, const std::string& text);

// Writes a command file: "@echo off", the lines and an empty last line, joined
// by CR LF; in the code page that cmd.exe reads, without a byte-order mark.
void write_cmd(const std::filesystem::path& path, const std::vector<std::string>& lines);

// Shows `text` in a message box with an information icon (nothing with
// --quiet); on standard output when no box can be shown.
void message(const std::string& text, const std::string& title = APP_NAME);

void install(const std::filesystem::path& target);
void uninstall(const std::filesystem::path& target);

// The whole program; `args` with the program name first. Exit status: 0
// after a complete install or uninstall and after --help, 2 for a usage
// error, 1 for every other failure (the message on standard error).
int main(const std::vector<std::string>& args);

}  // namespace olvara::setup
