#include "setup/setup.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "platform/console.hpp"
#include "platform/embedded_data.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/registry.hpp"
#include "platform/shortcuts.hpp"
#include "platform/system.hpp"
#include "setup/payload_archive.hpp"
#include "setup/setup_constants.hpp"

namespace olvara::setup {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;

constexpr const char* SETUP_FILE_NAME = "OlvaraLogsSetup.exe";
constexpr const char* MARKER_FILE_NAME = "installed-version.txt";
// The payload's top-level entries that installations put into the folder,
// one a line: what an uninstall removes besides the fixed names.
constexpr const char* RECORD_FILE_NAME = "installed-files.txt";
// The line in installed-files.txt that says the first installation made the
// folder (it did not exist or was empty): only such a folder holds nothing
// but the programs' files and may be deleted whole. No entry name contains
// a colon, so readers of the list skip it.
constexpr const char* CREATED_RECORD_LINE = ":ordner-vom-setup-angelegt";
// The same in the note an uninstall leaves, for a later --remove-data or
// installation.
constexpr const char* CREATED_NOTE_LINE = "Diesen Ordner hat das Setup angelegt.";
constexpr const char* APP_REGISTRY_KEY = "Software\\QuinmereSoftware\\OlvaraLogs";
constexpr const char* UNINSTALL_REGISTRY_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OlvaraLogs";

// Set by main() when one of the arguments is exactly "--quiet": message()
// then shows nothing.
bool QUIET = false;

constexpr const char* PROGRAM_NAME = "OlvaraLogsSetup";
constexpr const char* DESCRIPTION =
    "Installiert OLVARA Log Batch lokal fuer den aktuellen Windows-Benutzer.";
constexpr const char* START_MENU_README =
    "Dieser Ordner enthaelt Verknuepfungen fuer OLVARA Log Batch, Diagnose, Aufgabenplanung, "
    "Webseite und lokale Dokumentation.\r\n";

fs::path folder_from_environment(const char* name) {
  auto value = platform::get_env(name);
  if (!value || value->empty()) throw RuntimeError(std::string(name) + " ist nicht gesetzt.");
  return path_from_utf8(*value);
}

std::string environment_or(const char* name, const std::string& fallback) {
  auto value = platform::get_env(name);
  return value && !value->empty() ? *value : fallback;
}

bool path_exists(const fs::path& path) {
  return platform::file_info(path).kind != platform::FileInfo::Kind::None;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  platform::create_folders(path.parent_path());
  platform::write_file_synced(path, bytes);
}

// ---- command line -------------------------------------------------------

struct Options {
  std::optional<std::string> install_dir;
  bool uninstall = false;
  bool remove_data = false;
  bool help = false;
  std::string error;  // a usage error
};

struct OptionSpec {
  const char* name;
  bool takes_value;
  const char* help;
};

constexpr OptionSpec OPTIONS[] = {
    {"--install-dir", true,
     "Installationsordner (Standard: %LOCALAPPDATA%\\Programs\\"
     "QuinmereSoftware\\OlvaraLogs)"},
    {"--uninstall", false,
     "deinstallieren statt installieren; die Daten im Installationsordner (Archiv, "
     "Paketordner mit Logdateien, Laufhistorie, Statistik, Berichte) bleiben"},
    {"--remove-data", false,
     "mit --uninstall: den ganzen Installationsordner samt allen Daten loeschen (nur einen "
     "Ordner, den das Setup angelegt hat)"},
    {"--quiet", false, "keine Meldungsfenster anzeigen"},
};

std::string usage() {
  return std::string("usage: ") + PROGRAM_NAME +
         " [-h] [--install-dir INSTALL_DIR] [--uninstall] [--remove-data] [--quiet]\n";
}

std::string help_text() {
  std::string text = usage() + "\n" + DESCRIPTION + "\n\noptions:\n" +
                     "  -h, --help            show this help message and exit\n";
  for (const auto& option : OPTIONS) {
    std::string left = std::string("  ") + option.name + (option.takes_value ? " INSTALL_DIR" : "");
    text += left.size() < 24 ? left + std::string(24 - left.size(), ' ')
                             : left + "\n" + std::string(24, ' ');
    text += std::string(option.help) + "\n";
  }
  return text;
}

// Long options as written or abbreviated to a unique prefix, a value as the
// next argument or after "=".
Options read_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    }
    std::string name = arg.substr(0, arg.find('='));
    std::vector<const OptionSpec*> matches;
    for (const auto& option : OPTIONS) {
      if (name == option.name) {
        matches = {&option};
        break;
      }
      if (name.size() > 2 && name.rfind("--", 0) == 0 &&
          std::string_view(option.name).substr(0, name.size()) == name) {
        matches.push_back(&option);
      }
    }
    if (matches.empty() && name.size() > 2 &&
        std::string_view("--help").substr(0, name.size()) == name) {
      options.help = true;
      return options;
    }
    if (matches.size() != 1) {
      options.error =
          matches.empty() ? "unrecognized arguments: " + arg : "ambiguous option: " + name;
      return options;
    }
    const OptionSpec& option = *matches.front();
    bool joined = name.size() < arg.size();
    if (!option.takes_value) {
      if (joined) {
        options.error = std::string("argument ") + option.name + ": ignored explicit argument";
        return options;
      }
      if (std::string_view(option.name) == "--uninstall") options.uninstall = true;
      if (std::string_view(option.name) == "--remove-data") options.remove_data = true;
      continue;  // --quiet: see QUIET
    }
    if (joined) {
      options.install_dir = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
      options.install_dir = args[++i];
    } else {
      options.error = std::string("argument ") + option.name + ": expected one argument";
      return options;
    }
  }
  if (options.remove_data && !options.uninstall) {
    options.error = "argument --remove-data: only allowed with --uninstall";
  }
  return options;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// `text` as one argument of a Windows command line: in quotes, with trailing
// backslashes doubled so that they do not escape the closing quote ("D:\\").
std::string quoted_argument(const std::string& text) {
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
  return "\"" + text + std::string(trailing, '\\') + "\"";
}

// ---- folders ------------------------------------------------------------

// %LOCALAPPDATA% and %APPDATA%; missing or empty: RuntimeError "LOCALAPPDATA
// ist nicht gesetzt." / "APPDATA ist nicht gesetzt.".
fs::path local_appdata() { return folder_from_environment("LOCALAPPDATA"); }

fs::path appdata() { return folder_from_environment("APPDATA"); }

// %LOCALAPPDATA%\Programs\QuinmereSoftware\OlvaraLogs
fs::path default_install_dir() {
  return local_appdata() / "Programs" / "QuinmereSoftware" / APP_ID;
}

// %APPDATA%\Microsoft\Windows\Start Menu\Programs\QuinmereSoftware\OlvaraLogs
fs::path start_menu_dir() {
  return appdata() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "QuinmereSoftware" /
         APP_ID;
}

// The payload folder to install from. The payload that the program carries is
// unpacked into a temporary folder, removed again when the object goes. When
// the program carries none: "payload" beside the program, then
// build\olvara-log-batch-paket beside it. None of them: OsError
// "Setup-Payload fehlt.". A carried payload that is damaged or unsafe:
// ValueError "Setup-Payload ist beschaedigt: ...".
class PayloadFolder {
 public:
  PayloadFolder(fs::path folder, bool temporary);
  PayloadFolder(PayloadFolder&& other) noexcept;
  PayloadFolder& operator=(PayloadFolder&&) = delete;
  PayloadFolder(const PayloadFolder&) = delete;
  PayloadFolder& operator=(const PayloadFolder&) = delete;
  ~PayloadFolder();
  const fs::path& path() const { return folder_; }

 private:
  fs::path folder_;
  bool temporary_;
};

PayloadFolder::PayloadFolder(fs::path folder, bool temporary)
    : folder_(std::move(folder)), temporary_(temporary) {}

PayloadFolder::PayloadFolder(PayloadFolder&& other) noexcept
    : folder_(std::move(other.folder_)), temporary_(other.temporary_) {
  other.temporary_ = false;
}

PayloadFolder::~PayloadFolder() {
  if (temporary_) platform::remove_tree_best_effort(folder_);
}

// "payload" beside the program, then build\olvara-log-batch-paket beside it;
// none when neither is a folder.
std::optional<fs::path> payload_folder_beside_program() {
  fs::path here = platform::executable_path().parent_path();
  for (const fs::path& candidate : {here / "payload", here / "build" / "olvara-log-batch-paket"}) {
    if (platform::file_info(candidate).is_folder()) return candidate;
  }
  return std::nullopt;
}

PayloadFolder payload_dir() {
  if (auto archive = platform::embedded_data(PAYLOAD_RESOURCE_ID)) {
    PayloadFolder unpacked(platform::create_temp_folder("olvara-setup-"), true);
    unpack_payload_archive(*archive, unpacked.path());
    return unpacked;
  }
  if (auto folder = payload_folder_beside_program()) return PayloadFolder(*folder, false);
  throw OsError("Setup-Payload fehlt.");
}

// True for a name that stands for one entry directly in the installation
// folder: one part, nothing that climbs or names a drive or a device.
bool is_plain_entry_name(const std::string& name) {
  return name.find('/') == std::string::npos && unsafe_entry_name(name).empty();
}

// The lines of the text file `path` without line ends and without a leading
// UTF-8 byte-order mark (an editor may add one); none when it cannot be read.
std::vector<std::string> text_file_lines(const fs::path& path) {
  std::vector<std::string> lines;
  if (!platform::file_info(path).is_file()) return lines;
  std::string text;
  try {
    text = platform::read_file_shared(path);
  } catch (const Error&) {
    return lines;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The names listed in installed-files.txt in `target` that are plain entry
// names (others, and blank lines, are skipped); none when there is no list
// or it cannot be read (the payload's own names and the fixed ones still
// serve).
std::set<std::string> recorded_names(const fs::path& target) {
  std::set<std::string> names;
  for (auto& line : text_file_lines(target / RECORD_FILE_NAME)) {
    if (!line.empty() && is_plain_entry_name(line)) names.insert(std::move(line));
  }
  return names;
}

// True when installed-files.txt or the note of an earlier uninstall in
// `target` says that the setup made the folder.
bool recorded_as_created(const fs::path& target) {
  for (const auto& line : text_file_lines(target / RECORD_FILE_NAME)) {
    if (line == CREATED_RECORD_LINE) return true;
  }
  for (const auto& line :
       text_file_lines(target / path_from_utf8(std::string(DATA_NOTE_FILE_NAME)))) {
    if (line == CREATED_NOTE_LINE) return true;
  }
  return false;
}

// The top-level names of the payload that this program carries, or of the
// payload folder beside it; none when it has no payload or cannot read it
// (an uninstall needs none).
std::vector<std::string> own_payload_names() {
  try {
    if (auto archive = platform::embedded_data(PAYLOAD_RESOURCE_ID)) {
      return payload_archive_top_level_names(*archive);
    }
    std::vector<std::string> names;
    if (auto folder = payload_folder_beside_program()) {
      for (const fs::path& entry : platform::list_folder(*folder)) {
        names.push_back(path_to_utf8(entry.filename()));
      }
    }
    return names;
  } catch (const Error&) {
    return {};
  }
}

// ---- installing ---------------------------------------------------------

// The installation steps, in the order install() runs them.
void copy_payload_to(const fs::path& target) {
  PayloadFolder payload = payload_dir();
  // Made by the setup: not there or empty at the first installation; an
  // update keeps what the first one recorded.
  const bool created = !platform::file_info(target).is_folder() ||
                       platform::list_folder(target).empty() || recorded_as_created(target);
  platform::create_folders(target);

  std::string unreadable;
  std::vector<platform::FolderEntry> entries =
      platform::try_list_folder_entries(payload.path(), unreadable);
  if (!unreadable.empty()) throw OsError("Setup-Payload nicht lesbar: " + unreadable);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });

  // The list grows before anything is copied, so that an uninstall after a
  // cut-off installation still finds what it had put there; an update keeps
  // the names of earlier versions' entries, which stay in the folder.
  std::set<std::string> recorded = recorded_names(target);
  for (const auto& entry : entries) recorded.insert(path_to_utf8(entry.path.filename()));
  std::string record = created ? std::string(CREATED_RECORD_LINE) + "\r\n" : std::string();
  for (const auto& name : recorded) record += name + "\r\n";
  write_bytes(target / RECORD_FILE_NAME, record);
  // The note of an earlier uninstall is no longer true.
  platform::remove_file(target / path_from_utf8(std::string(DATA_NOTE_FILE_NAME)));

  for (const auto& entry : entries) {
    fs::path destination = target / entry.path.filename();
    if (entry.info.is_folder()) {
      // A folder of the payload replaces the installed one whole: "dist"
      // holds nothing but what this version ships.
      platform::remove_tree(destination);
      platform::copy_tree(entry.path, destination);
    } else {
      platform::copy_file_with_attributes(entry.path, destination);
    }
  }

  // The installer stays behind as the uninstaller. Started from there, its
  // file is already in place (and in use).
  fs::path self = platform::executable_path();
  fs::path installed = target / SETUP_FILE_NAME;
  if (!platform::same_file(self, installed)) platform::copy_file_with_attributes(self, installed);

  write_bytes(target / MARKER_FILE_NAME, std::string(APP_VERSION) + "\r\n");
}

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
std::vector<StartMenuShortcut> start_menu_shortcuts(const fs::path& target) {
  const std::string cmd = environment_or("ComSpec", "C:\\Windows\\System32\\cmd.exe");
  const std::string system_root = environment_or("SystemRoot", "C:\\Windows");
  const std::string powershell =
      system_root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  const std::string explorer = system_root + "\\explorer.exe";
  auto inside = [&](const fs::path& relative) { return path_to_utf8(target / relative); };
  const std::string run_script = "-NoProfile -ExecutionPolicy Bypass -File ";
  const std::string product_url = PRODUCT_URL;

  std::vector<StartMenuShortcut> shortcuts = {
      {"OLVARA Log Batch starten.lnk", cmd,
       "/k \"" + quoted(inside(fs::path("dist") / "OlvaraLogBatch.exe")) + "\"",
       "OLVARA Log Batch sichtbar starten"},
      {"Diagnose starten.lnk", cmd, "/k \"" + quoted(inside("diagnose_starten.cmd")) + "\"",
       "OLVARA-Erkennung ohne Download pruefen"},
      {"Taegliche Aufgabe installieren.lnk", powershell,
       run_script + quoted(inside("install_olvara_daily_task.ps1")),
       "Windows-Aufgabe OLVARA Log Batch taeglich installieren"},
      {"Aufgaben-Wrapper SelfTest.lnk", powershell,
       run_script + quoted(inside("olvara_batch_task.ps1")) + " -SelfTest",
       "Aufgaben-Wrapper pruefen"},
      {"Lokale Dokumentation.lnk", explorer, quoted(inside("olvara_log_batch_dokumentation.html")),
       ""},
      {"Installationsordner oeffnen.lnk", explorer, quoted(path_to_utf8(target)), ""},
      {"Webseite.lnk", explorer, product_url, ""},
      {"OLVARA Access Report Auswertung.lnk", explorer, REPORT_URL, ""},
      {"Vergangene Versionen.lnk", explorer, product_url + "versionen.html", ""},
  };
  if (path_exists(target / SETUP_FILE_NAME)) {
    shortcuts.push_back({"Deinstallieren.lnk", cmd,
                         "/k \"" + quoted(inside(SETUP_FILE_NAME)) + " --uninstall\"", ""});
  }
  return shortcuts;
}

void create_start_menu(const fs::path& target) {
  fs::path menu = start_menu_dir();
  platform::remove_tree_best_effort(menu);
  platform::create_folders(menu);
  fs::path icon = path_exists(target / SETUP_FILE_NAME) ? target / SETUP_FILE_NAME
                                                        : target / "dist" / "OlvaraLogBatch.exe";
  for (const auto& shortcut : start_menu_shortcuts(target)) {
    create_shortcut(menu / path_from_utf8(shortcut.file_name), shortcut.program, shortcut.arguments,
                    path_to_utf8(target), path_to_utf8(icon), shortcut.description);
  }
  write_text(menu / "README Startmenue.txt", START_MENU_README);
}

void write_registry(const fs::path& target) {
  const std::string folder = path_to_utf8(target);
  platform::set_user_registry_string(APP_REGISTRY_KEY, "InstallDir", folder);
  platform::set_user_registry_string(APP_REGISTRY_KEY, "Version", APP_VERSION);
  platform::set_user_registry_string(APP_REGISTRY_KEY, "Website", PRODUCT_URL);

  platform::set_user_registry_string(UNINSTALL_REGISTRY_KEY, "DisplayName", APP_NAME);
  platform::set_user_registry_string(UNINSTALL_REGISTRY_KEY, "DisplayVersion", APP_VERSION);
  platform::set_user_registry_string(UNINSTALL_REGISTRY_KEY, "Publisher", PUBLISHER);
  platform::set_user_registry_string(UNINSTALL_REGISTRY_KEY, "InstallLocation", folder);
  platform::set_user_registry_string(UNINSTALL_REGISTRY_KEY, "URLInfoAbout", PRODUCT_URL);
  fs::path setup = target / SETUP_FILE_NAME;
  if (path_exists(setup)) {
    platform::set_user_registry_string(UNINSTALL_REGISTRY_KEY, "DisplayIcon", path_to_utf8(setup));
    platform::set_user_registry_string(UNINSTALL_REGISTRY_KEY, "UninstallString",
                                       quoted(path_to_utf8(setup)) + " --uninstall");
  }
}

void delete_registry() {
  platform::delete_user_registry_key(UNINSTALL_REGISTRY_KEY);
  platform::delete_user_registry_key(APP_REGISTRY_KEY);
}

// Writes a command file: "@echo off", the lines and an empty last line, joined
// by CR LF; in the code page that cmd.exe reads, without a byte-order mark.
void write_cmd(const fs::path& path, const std::vector<std::string>& lines) {
  // cmd.exe reads command files in the console's code page and takes a
  // byte-order mark for part of the first command.
  std::string text = "@echo off\r\n";
  for (const auto& line : lines) text += line + "\r\n";
  write_bytes(path, platform::command_file_text(text));
}

}  // namespace

void create_shortcut(const fs::path& path, const std::string& target, const std::string& arguments,
                     const std::string& working_dir, const std::string& icon,
                     const std::string& description) {
  platform::create_folders(path.parent_path());
  try {
    platform::create_shell_shortcut({path, target, arguments, working_dir, icon, description});
  } catch (const Error&) {
    // No shell shortcuts (COM unavailable): a command file does the same.
    fs::path command_file = path;
    command_file.replace_extension(".cmd");
    write_cmd(command_file,
              {arguments.empty() ? quoted(target) : quoted(target) + " " + arguments, "pause"});
  }
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, "\xEF\xBB\xBF" + text);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " Byte" : " Bytes");
  static constexpr const char* UNITS[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Rounded to tenths; 1023,96 KB is shown as 1,0 MB.
  while (unit + 1 < std::size(UNITS) && std::lround(value * 10) >= 1024 * 10) {
    value /= 1024;
    ++unit;
  }
  const long tenths = std::lround(value * 10);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " " + UNITS[unit];
}

namespace {

// Shows `text` in a message box with an information icon (nothing with
// --quiet); on standard output when no box can be shown.
void message(const std::string& text, const std::string& title = APP_NAME) {
  if (QUIET) return;
  if (!platform::show_information_box(title, text)) platform::write_standard_output(text + "\n");
}

void install(const fs::path& target) {
  copy_payload_to(target);
  create_start_menu(target);
  write_registry(target);
  message("OLVARA Log Batch wurde installiert.\n\nInstallationsordner:\n" + path_to_utf8(target) +
          "\n\nStartmenue:\nQuinmereSoftware\\OlvaraLogs");
}

std::string ascii_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// The bytes of the files below `folder`; links are not followed.
std::uint64_t folder_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::string unreadable;
  for (const auto& entry : platform::try_list_folder_entries(folder, unreadable)) {
    if (platform::is_link(entry.path)) continue;
    if (entry.info.is_folder()) {
      total += folder_size(entry.path);
    } else if (entry.info.is_file()) {
      total += entry.info.size;
    }
  }
  return total;
}

// The command that removes the kept data, for the note and the message.
std::string remove_data_command(const fs::path& target, bool install_dir_given) {
  return std::string(SETUP_FILE_NAME) + " --uninstall --remove-data" +
         (install_dir_given ? " --install-dir " + quoted_argument(path_to_utf8(target)) : "");
}

// `path` for comparing folders: absolute, without a trailing separator,
// ASCII letters in lower case (Windows names ignore case).
std::string comparable_path(const fs::path& path) {
  fs::path normal = platform::absolute_path(path).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return ascii_lower(path_to_utf8(normal));
}

// The user's and the system's own folders, which hold other programs' files:
// the profile folder and its known folders, the application-data roots, the
// program folders, the system and the temporary folders, as far as known.
std::vector<fs::path> shell_folders() {
  std::vector<fs::path> folders;
  try {
    const fs::path home = platform::home_dir();
    folders.push_back(home);
    for (const char* name : {"Documents", "Desktop", "Downloads", "Music", "Pictures", "Videos",
                             "Favorites", "OneDrive", "AppData"}) {
      folders.push_back(home / name);
    }
  } catch (const Error&) {
    // The environment values below still serve.
  }
  for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "ProgramFiles",
                           "ProgramFiles(x86)", "ProgramW6432", "ProgramData", "ALLUSERSPROFILE",
                           "PUBLIC", "SystemRoot", "windir", "TEMP", "TMP", "OneDrive"}) {
    auto value = platform::get_env(name);
    if (value && !value->empty()) folders.push_back(path_from_utf8(*value));
  }
  if (auto local = platform::get_env("LOCALAPPDATA"); local && !local->empty()) {
    folders.push_back(path_from_utf8(*local) / "Programs");
    folders.push_back(path_from_utf8(*local) / "Programs" / "QuinmereSoftware");
  }
  return folders;
}

// Why `target` may not be deleted whole with --remove-data; empty when it
// may: only a folder the setup made, which is neither a drive's root nor
// one of the shell folders nor holds one, cannot hold other files than the
// programs'.
std::string remove_data_refusal(const fs::path& target, bool created) {
  const fs::path absolute = platform::absolute_path(target).lexically_normal();
  if (!absolute.has_relative_path() || absolute.parent_path() == absolute) {
    return "er ist das Stammverzeichnis eines Laufwerks";
  }
  const std::string folder = comparable_path(target);
  for (const fs::path& shell_folder : shell_folders()) {
    fs::path ancestor = platform::absolute_path(shell_folder).lexically_normal();
    for (;;) {
      if (comparable_path(ancestor) == folder) {
        return "er ist ein Benutzer- oder Systemordner oder enthaelt einen";
      }
      if (!ancestor.has_relative_path() || ancestor.parent_path() == ancestor) break;
      ancestor = ancestor.parent_path();
    }
  }
  if (!created)
    return "ihn hat nicht das Setup angelegt, er kann also auch fremde Dateien enthalten";
  return {};
}

// What an uninstall that kept the data left in the folder.
struct KeptInstallation {
  bool data_remains = false;           // entries other than the installation's
  std::vector<std::string> leftovers;  // the installation's that could not be deleted
  std::vector<std::string> secrets;    // of those, logins and browser profiles
};

bool is_secret_name(const std::string& name) {
  for (auto secret : SECRET_FILE_NAMES) {
    if (ascii_lower(name) == ascii_lower(std::string(secret)) ||
        ascii_lower(name) == ascii_lower(std::string(secret) + ".tmp")) {
      return true;
    }
  }
  for (auto profile : BROWSER_PROFILE_FOLDER_NAMES) {
    if (ascii_lower(name) == ascii_lower(std::string(profile))) return true;
  }
  return false;
}

// Deletes `names` in `target`, three tries half a second apart for what is
// held only for a moment (a virus scanner, an indexer); the names that are
// still there. `except` (the running uninstaller) is not waited for.
std::vector<std::string> remove_names(const fs::path& target, const std::set<std::string>& names,
                                      const std::string& except) {
  std::vector<std::string> remaining(names.begin(), names.end());
  for (int attempt = 0; attempt < 3 && !remaining.empty(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> still_there;
    for (const auto& name : remaining) {
      const fs::path path = target / path_from_utf8(name);
      platform::remove_tree_best_effort(path);
      if (platform::entry_exists(path) && name != except) still_there.push_back(name);
    }
    remaining = std::move(still_there);
  }
  return remaining;
}

// The text of the note an uninstall leaves beside the kept data.
std::string data_note_text(const fs::path& target, bool install_dir_given, bool created,
                           const std::string& refusal) {
  // A folder that may hold other files is not said to be the programs' alone.
  std::string text =
      std::string(refusal.empty() ? "Dieser Ordner enthaelt die Daten"
                                  : "Dieser Ordner enthaelt unter anderem die Daten") +
      " von OLVARA Log Batch: Paketordner mit Logdateien, Archiv, Laufhistorie, Statistik und "
      "Berichte.\r\n"
      "OLVARA Log Batch wurde deinstalliert; die Daten blieben dabei erhalten. Eine "
      "neue Installation in diesen Ordner arbeitet mit ihnen weiter.\r\n";
  if (refusal.empty()) {
    text += "Wer sie nicht mehr braucht, loescht diesen Ordner von Hand oder mit dem Setup:\r\n  " +
            remove_data_command(target, install_dir_given) + "\r\n";
  } else {
    text +=
        "Wer sie nicht mehr braucht, loescht sie von Hand; den ganzen Ordner loescht das "
        "Setup nicht: " +
        refusal + ".\r\n";
  }
  if (created) text += std::string(CREATED_NOTE_LINE) + "\r\n";
  return text;
}

// Removes from the installation folder `target` what installations put
// there, the stored logins and the browser profiles. Other entries (the
// programs' data) stay, and a note says what the folder holds. What could
// not be deleted (the running uninstaller itself aside) is reported, and the
// marker then stays, so that a later uninstall knows the folder. Without
// data and leftovers the folder goes too, when it is empty.
KeptInstallation remove_installation_keeping_data(const fs::path& target, bool install_dir_given,
                                                  bool created, const std::string& refusal) {
  std::set<std::string> names = recorded_names(target);
  for (auto& name : own_payload_names()) names.insert(name);
  names.insert(SETUP_FILE_NAME);
  for (auto secret : SECRET_FILE_NAMES) {
    names.insert(std::string(secret));
    names.insert(std::string(secret) + ".tmp");  // a save that was cut off
  }
  for (auto profile : BROWSER_PROFILE_FOLDER_NAMES) names.insert(std::string(profile));
  bool running_from_here = false;
  try {
    running_from_here = platform::same_file(platform::executable_path(), target / SETUP_FILE_NAME);
  } catch (const Error&) {
    // Then it is waited for like any other file.
  }
  KeptInstallation kept;
  kept.leftovers = remove_names(target, names, running_from_here ? SETUP_FILE_NAME : "");
  for (const auto& name : kept.leftovers) {
    if (is_secret_name(name)) kept.secrets.push_back(name);
  }

  // The list and the marker go last, and only when nothing of the
  // installation is left: until then a repeated uninstall still knows the
  // folder as an installation and what belongs to it.
  const std::string note(DATA_NOTE_FILE_NAME);
  std::set<std::string> ours;
  for (const auto& name : names) ours.insert(ascii_lower(name));
  for (const std::string& name :
       {note, std::string(MARKER_FILE_NAME), std::string(RECORD_FILE_NAME)}) {
    ours.insert(ascii_lower(name));
  }
  std::string unreadable;
  for (const auto& entry : platform::try_list_folder_entries(target, unreadable)) {
    if (!ours.count(ascii_lower(path_to_utf8(entry.path.filename())))) kept.data_remains = true;
  }
  kept.data_remains = kept.data_remains || !unreadable.empty();
  if (kept.data_remains) {
    try {
      write_text(target / path_from_utf8(note),
                 data_note_text(target, install_dir_given, created, refusal));
    } catch (const Error&) {
      // The message names the folder all the same; the note is a help only.
    }
  } else {
    platform::remove_file(target / path_from_utf8(note));
  }
  if (kept.leftovers.empty()) {
    platform::remove_file(target / RECORD_FILE_NAME);
    platform::remove_file(target / MARKER_FILE_NAME);
    if (!kept.data_remains) platform::remove_empty_folder(target);
  }
  return kept;
}

// The lines naming a left login or browser profile.
std::string secrets_text(const std::vector<std::string>& secrets) {
  std::string text;
  for (const auto& name : secrets) {
    const bool profile =
        std::any_of(BROWSER_PROFILE_FOLDER_NAMES.begin(), BROWSER_PROFILE_FOLDER_NAMES.end(),
                    [&](auto profile_name) {
                      return ascii_lower(name) == ascii_lower(std::string(profile_name));
                    });
    text += profile ? "\nBrowserprofil mit Sitzungsdaten des Portals: " + name
                    : "\nGespeicherte Zugangsdaten: " + name;
  }
  return text;
}

// Only a folder that an installation marked (or that an uninstall left with
// its note, or a cut-off installation with its list) is touched; without
// --remove-data, the programs' data stays. --remove-data is refused before
// anything is done where the whole folder may hold other files. Exit status
// 1 when a login or a browser profile could not be deleted.
int uninstall(const fs::path& target, bool remove_data, bool install_dir_given,
              bool default_folder) {
  const std::string folder = path_to_utf8(target);
  const bool exists = platform::file_info(target).is_folder();
  const bool marked =
      exists && (path_exists(target / MARKER_FILE_NAME) ||
                 path_exists(target / path_from_utf8(std::string(DATA_NOTE_FILE_NAME))));
  const bool ours = marked || (exists && path_exists(target / RECORD_FILE_NAME));
  const bool created = default_folder || (exists && recorded_as_created(target));
  const std::string refusal = remove_data_refusal(target, created);
  if (remove_data && exists && !marked) {
    throw RuntimeError("Der Ordner " + folder + " wurde nicht geloescht: er enthaelt weder " +
                       MARKER_FILE_NAME + " noch " + std::string(DATA_NOTE_FILE_NAME) +
                       " und ist daher keine Installation von OLVARA Log Batch.");
  }
  if (remove_data && exists && !refusal.empty()) {
    throw RuntimeError("Der Ordner " + folder + " wurde nicht geloescht: " + refusal +
                       ". Nichts wurde geaendert. Ohne --remove-data entfernt das Setup die "
                       "Installation und laesst die Daten im Ordner; sie sind dann von Hand zu "
                       "loeschen.");
  }

  platform::remove_tree_best_effort(start_menu_dir());
  std::string text = "OLVARA Log Batch wurde deinstalliert.";
  std::vector<std::string> secrets;
  if (ours && remove_data) {
    for (int attempt = 0; attempt < 3 && platform::entry_exists(target); ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      platform::remove_tree_best_effort(target);
    }
    for (auto name : SECRET_FILE_NAMES) {
      if (platform::entry_exists(target / path_from_utf8(std::string(name)))) {
        secrets.emplace_back(name);
      }
    }
    for (auto name : BROWSER_PROFILE_FOLDER_NAMES) {
      if (platform::entry_exists(target / path_from_utf8(std::string(name)))) {
        secrets.emplace_back(name);
      }
    }
    text += platform::entry_exists(target)
                ? "\n\nAus dem Ordner\n" + folder +
                      "\nwurde alles geloescht, was sich loeschen liess. Was noch darin liegt, ist "
                      "in Gebrauch (etwa das laufende Setup) und kann danach von Hand geloescht "
                      "werden."
                : "\n\nDer Ordner\n" + folder + "\nwurde mit allen Daten geloescht.";
  } else if (ours) {
    KeptInstallation kept =
        remove_installation_keeping_data(target, install_dir_given, created, refusal);
    secrets = kept.secrets;
    if (kept.data_remains) {
      text +=
          "\n\nDie Daten (Paketordner mit Logdateien, Archiv, Laufhistorie, Statistik, "
          "Berichte) sind erhalten geblieben im Ordner\n" +
          folder + "\n(" + size_text(folder_size(target)) + ").\n\n" +
          (refusal.empty()
               ? "Wer sie nicht mehr braucht, loescht diesen Ordner von Hand oder mit dem "
                 "Setup:\n" +
                     remove_data_command(target, install_dir_given)
               : "Wer sie nicht mehr braucht, loescht sie von Hand; den ganzen Ordner loescht "
                 "das Setup nicht: " +
                     refusal + ".");
    }
    if (!kept.leftovers.empty()) {
      text += "\n\nNicht geloescht werden konnte (in Gebrauch?) im Ordner\n" + folder + ":";
      for (const auto& name : kept.leftovers) text += "\n  " + name;
      text +=
          "\nEin erneutes Deinstallieren versucht es noch einmal; sonst bitte von Hand "
          "loeschen.";
    }
  }
  if (!secrets.empty()) {
    text +=
        "\n\nACHTUNG: Diese vertraulichen Daten sind noch vorhanden und muessen von Hand "
        "geloescht werden:" +
        secrets_text(secrets);
  }
  delete_registry();
  message(text);
  if (secrets.empty()) return 0;
  if (QUIET) platform::write_standard_error(text + "\n");
  return 1;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  QUIET = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--quiet") != args.end();
  try {
    // Worked out before the options are read, so needed even with --install-dir.
    fs::path default_dir = default_install_dir();
    Options options = read_options(args);
    if (options.help) {
      platform::write_standard_output(help_text());
      return 0;
    }
    if (!options.error.empty()) {
      platform::write_standard_error(usage() + PROGRAM_NAME + ": error: " + options.error + "\n");
      return 2;
    }
    fs::path target = platform::resolve_path(
        options.install_dir ? path_from_utf8(*options.install_dir) : default_dir);
    if (options.uninstall) {
      // The default folder counts as made by the setup: only the setup puts
      // it there, and installations before the record did not note it.
      bool default_folder = !options.install_dir;
      try {
        default_folder = default_folder || comparable_path(target) ==
                                               comparable_path(platform::resolve_path(default_dir));
      } catch (const Error&) {
        default_folder = comparable_path(target) == comparable_path(default_dir);
      }
      return uninstall(target, options.remove_data, options.install_dir.has_value(),
                       default_folder);
    }
    install(target);
    return 0;
  } catch (const std::exception& error) {
    platform::write_standard_error(error_text(error) + "\n");
    return 1;
  }
}

}  // namespace olvara::setup
