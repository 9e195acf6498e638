// OlvaraLogsSetup.exe end to end under Wine: the cross-built installer with
// its carried payload, started as a child with LOCALAPPDATA, APPDATA and TEMP
// in a folder of the test. Shortcuts are read back through IShellLinkW,
// registry values through the platform layer's registry functions, the
// message box through its window.
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/file_tree.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"
#include "setup/setup_constants.hpp"
#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using olvara::platform::delete_user_registry_key;
using olvara::platform::executable_path;
using olvara::platform::path_from_utf8;
using olvara::platform::path_to_utf8;
using olvara::platform::user_registry_key_exists;
using olvara::platform::user_registry_string;
using olvara::test::read_file;
using olvara::test::write_file;

namespace {

// The build's settings (the defaults unless configured otherwise).
const std::string kVersion = olvara::setup::APP_VERSION;
// The link to older versions is expected as this URL with "versionen.html" appended directly, with
// no separator added.
const std::string kProductUrl = olvara::setup::PRODUCT_URL;
const std::string kReportUrl = olvara::setup::REPORT_URL;
const std::string kPublisher = olvara::setup::PUBLISHER;
// Written out here and not taken from the setup's constants, so a renamed key fails the tests. An
// installation that is already out there could otherwise no longer be found under its old name.
const std::string kAppKey = "Software\\QuinmereSoftware\\OlvaraLogs";
const std::string kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OlvaraLogs";
// Compared byte for byte: the file starts with the UTF-8 byte order mark and its line ends with CR
// LF.
const std::string kMenuReadme =
    "\xEF\xBB\xBF"
    "Dieser Ordner enthaelt Verknuepfungen fuer OLVARA Log Batch, Diagnose, Aufgabenplanung, "
    "Webseite und lokale Dokumentation.\r\n";

// Starts from the test program's own place, not from the current directory, so the tests can be
// run from any folder. The relative part comes from the build as a macro.
fs::path setup_dir() { return executable_path().parent_path() / OLVARA_SETUP_DIR_FROM_TEST; }
fs::path installer() { return setup_dir() / "OlvaraLogsSetup.exe"; }
// The folder the installed files are compared with, name by name and byte by byte.
fs::path built_payload() { return setup_dir() / "olvara-log-batch-paket"; }
// Tests copy this program into a folder of their own under the name OlvaraLogsSetup.exe. That way
// the payload folders beside it are just those the test put there.
fs::path installer_without_payload() {
  return executable_path().parent_path() / "setup_without_payload.exe";
}

// Both directions go through the platform layer's path functions, so the tests convert between
// UTF-8 and Windows' wide text as the programs do. They serve for any text here, not only for
// paths.
std::wstring wide(const std::string& text) { return path_from_utf8(text).native(); }
std::string narrow(const std::wstring& text) { return path_to_utf8(fs::path(text)); }

// Used for program paths, whose case does not matter on Windows. The lambda takes an unsigned char
// because tolower() is undefined for negative values, which a plain char above 0x7F may be.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Relative paths of all files below `folder`, sorted.
std::vector<std::string> files_below(const fs::path& folder) {
  // Paths come relative and with forward slashes, so lists from two different folders can be
  // compared directly. Folders are not listed themselves, so an empty one goes unnoticed.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Lists files and folders directly inside `folder`, not deeper. The order of a directory iterator
// is unspecified, so the names are sorted; expected lists must be in the same byte order, capitals
// before small letters.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(path_to_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The registry is not redirected by the child's environment as the folders are: these are the
// product's real keys of the current user. They are therefore cleared before and after each test,
// and tests of this program must not run side by side on one account.
void delete_registry_keys() {
  delete_user_registry_key(kUninstallKey);
  delete_user_registry_key(kAppKey);
}

// A shortcut as IShellLinkW reads it back.
struct Link {
  std::string target, arguments, working_dir, icon, description;
  // Neither -1 is an expected value, so a getter that fails shows up in the comparison instead of
  // passing as 0.
  int icon_index = -1;
  int show = -1;
};

// Needs COM initialised on the calling thread, which SetUp() does. The result is empty when the
// shell object cannot be made or the file cannot be loaded; a single getter that fails just leaves
// its field at the default.
std::optional<Link> read_link(const fs::path& file) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  IPersistFile* persist = nullptr;
  std::optional<Link> result;
  // The shell link object is empty at first. Its fields come from the file only through its other
  // interface, IPersistFile.
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
    // One buffer serves all getters, so each text is converted before the next call overwrites it.
    wchar_t text[2048];
    Link read;
    // SLGP_RAWPATH returns the path as stored, with any variables unexpanded, so the test sees
    // what the installer wrote.
    if (SUCCEEDED(link->GetPath(text, 2048, nullptr, SLGP_RAWPATH))) read.target = narrow(text);
    if (SUCCEEDED(link->GetArguments(text, 2048))) read.arguments = narrow(text);
    if (SUCCEEDED(link->GetWorkingDirectory(text, 2048))) read.working_dir = narrow(text);
    if (SUCCEEDED(link->GetIconLocation(text, 2048, &read.icon_index))) read.icon = narrow(text);
    if (SUCCEEDED(link->GetDescription(text, 2048))) read.description = narrow(text);
    link->GetShowCmd(&read.show);
    result = read;
  }
  // persist is null when the interface was not available. The link itself is released on each way
  // out after it was created.
  if (persist) persist->Release();
  link->Release();
  return result;
}

// What each Start-menu shortcut must start, for an installation in `target`.
struct ExpectedShortcut {
  std::string name;  // without ".lnk"
  std::string program;
  std::string arguments;
  std::string description;
};

// An empty variable counts as not set, so the fallback applies to both.
std::string environment(const char* name, const std::string& fallback) {
  auto value = olvara::platform::get_env(name);
  return value && !value->empty() ? *value : fallback;
}

// The order matters: FirstShortcutStartsTheInstalledBatch takes the first entry as the one that
// starts the batch. The other users sort the names before comparing.
std::vector<ExpectedShortcut> expected_shortcuts(const fs::path& target_path) {
  const std::string target = path_to_utf8(target_path);
  // Read from the test's own environment. environment_block() passes the same values on to the
  // installer, so both sides build the same program paths.
  const std::string cmd = environment("ComSpec", "C:\\Windows\\System32\\cmd.exe");
  const std::string root = environment("SystemRoot", "C:\\Windows");
  const std::string powershell = root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  const std::string explorer = root + "\\explorer.exe";
  const std::string bypass = "-NoProfile -ExecutionPolicy Bypass -File ";
  // With /k cmd removes the first and the last quote of what follows, so the doubled quotes leave
  // a quoted path. Example: /k ""C:\a b\x.cmd"" runs "C:\a b\x.cmd"; with single quotes, a path
  // with a space could be torn apart.
  return {
      {"OLVARA Log Batch starten", cmd, "/k \"\"" + target + "\\dist\\OlvaraLogBatch.exe\"\"",
       "OLVARA Log Batch sichtbar starten"},
      {"Diagnose starten", cmd, "/k \"\"" + target + "\\diagnose_starten.cmd\"\"",
       "OLVARA-Erkennung ohne Download pruefen"},
      {"Taegliche Aufgabe installieren", powershell,
       bypass + "\"" + target + "\\install_olvara_daily_task.ps1\"",
       "Windows-Aufgabe OLVARA Log Batch taeglich installieren"},
      {"Aufgaben-Wrapper SelfTest", powershell,
       bypass + "\"" + target + "\\olvara_batch_task.ps1\" -SelfTest", "Aufgaben-Wrapper pruefen"},
      {"Lokale Dokumentation", explorer, "\"" + target + "\\olvara_log_batch_dokumentation.html\"",
       ""},
      {"Installationsordner oeffnen", explorer, "\"" + target + "\"", ""},
      {"Webseite", explorer, kProductUrl, ""},
      {"OLVARA Access Report Auswertung", explorer, kReportUrl, ""},
      {"Vergangene Versionen", explorer, kProductUrl + "versionen.html", ""},
      {"Deinstallieren", cmd, "/k \"\"" + target + "\\OlvaraLogsSetup.exe\" --uninstall\"", ""},
  };
}

// An exit code of -1 with empty texts means that the program could not be started.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A window station that is not visible, with a desktop: message boxes cannot
// be shown there (as for a service or a task without a logged-on user).
class HiddenStation {
 public:
  // CreateDesktopW makes the desktop in the window station the process currently belongs to, so
  // the process moves into the new station for that one call. It must move back at once: the test
  // itself later looks for a message box on the normal desktop.
  HiddenStation() {
    station_ = CreateWindowStationW(L"OlvaraSetupTestStation", 0, WINSTA_ALL_ACCESS, nullptr);
    HWINSTA own = GetProcessWindowStation();
    SetProcessWindowStation(station_);
    desktop_ = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    SetProcessWindowStation(own);
  }
  ~HiddenStation() {
    // The desktop lies in the station, so it is closed first. Keep the object alive until the
    // child has ended, since the child is started by the name of this desktop.
    if (desktop_) CloseDesktop(desktop_);
    if (station_) CloseWindowStation(station_);
  }
  // The constructor reports no failure of its own, so a test has to ask here before it uses the
  // name.
  bool ready() const { return station_ && desktop_; }
  // The form "station\desktop" that STARTUPINFOW::lpDesktop expects.
  std::wstring desktop_name() const { return L"OlvaraSetupTestStation\\Default"; }

 private:
  HWINSTA station_ = nullptr;
  HDESK desktop_ = nullptr;
};

// Each test gets its own root folder and a clean registry, and runs the real installer as a child.
// The helpers build on each other: run() and run_program() quote the arguments, run_command_line()
// adds output files, time limit and result, and start_command_line() creates the process.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name contains spaces on purpose: installation paths, shortcuts and command lines all
    // have to get their quoting right.
    root_ = olvara::platform::create_temp_folder("olvara setup ");
    for (const fs::path& folder : {local(), roaming(), temp()}) fs::create_directories(folder);
    // A run that was broken off never reached TearDown(), so keys may still be there and would
    // make the checks for missing keys fail.
    delete_registry_keys();
    // read_link() needs this; TearDown() holds the matching CoUninitialize().
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    delete_registry_keys();
    olvara::platform::remove_tree_best_effort(root_);
  }

  fs::path local() const { return root_ / "local"; }
  fs::path roaming() const { return root_ / "roaming"; }
  fs::path temp() const { return root_ / "temp"; }
  // Where the installer must put the program when no --install-dir is given.
  fs::path default_dir() const { return local() / "Programs" / "QuinmereSoftware" / "OlvaraLogs"; }
  // The publisher's folder in the Start menu. An uninstall removes menu() below it but must leave
  // this one.
  fs::path menu_parent() const {
    return roaming() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "QuinmereSoftware";
  }
  fs::path menu() const { return menu_parent() / "OlvaraLogs"; }

  // The child's environment: this one with the test's folders, `changes`
  // applied (an empty value removes the variable).
  std::wstring environment_block(const std::map<std::string, std::string>& changes) const {
    // Windows treats variable names without regard to case, so the map does too. If the parent has
    // "Temp", setting "TEMP" replaces that entry instead of adding a second one. The map also
    // yields the names in the sorted order used for environment blocks.
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
        [](const std::wstring& a, const std::wstring& b) {
          return _wcsicmp(a.c_str(), b.c_str()) < 0;
        });
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a row of zero-terminated strings with an empty one at its end, hence the step
    // of length plus one.
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      std::wstring text = entry;
      // The search starts at 1 because Windows keeps entries whose name itself begins with '=',
      // such as "=C:=C:\work". From position 0 their name would come out empty.
      std::size_t eq = text.find(L'=', 1);
      if (eq != std::wstring::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    std::map<std::string, std::string> all = {{"LOCALAPPDATA", path_to_utf8(local())},
                                              {"APPDATA", path_to_utf8(roaming())},
                                              {"TEMP", path_to_utf8(temp())},
                                              {"TMP", path_to_utf8(temp())}};
    // Applied after the defaults, so a test can also override or remove the folders set just
    // above, as the one for a missing LOCALAPPDATA does.
    for (const auto& [name, value] : changes) all[name] = value;
    for (const auto& [name, value] : all) {
      if (value.empty()) {
        // Taken out completely: a variable that is present but empty would be a different case
        // from one that is not set.
        vars.erase(wide(name));
      } else {
        vars[wide(name)] = wide(value);
      }
    }
    std::wstring result;
    for (const auto& [name, value] : vars) result += name + L"=" + value + L'\0';
    // Each entry already ends with a zero; this second one marks the end of the whole block.
    return result + L'\0';
  }

  PROCESS_INFORMATION start(const fs::path& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, HANDLE out, HANDLE err,
                            const std::wstring& desktop = {}) const {
    std::vector<std::string> all = {path_to_utf8(program)};
    all.insert(all.end(), args.begin(), args.end());
    return start_command_line(olvara::platform::build_windows_command_line(all), env, out, err,
                              desktop);
  }

  // Starts the command line as it is, without quoting anything.
  PROCESS_INFORMATION start_command_line(const std::string& command_line,
                                         const std::map<std::string, std::string>& env, HANDLE out,
                                         HANDLE err, const std::wstring& desktop = {}) const {
    // CreateProcessW may write into the command line it is given, so it needs a modifiable copy of
    // its own.
    std::wstring command = wide(command_line);
    std::wstring block = environment_block(env);
    std::wstring desktop_copy = desktop;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // With this flag the child uses the handles below. They reach it only because they are
    // inheritable and CreateProcessW is called with TRUE for inheriting. The child gets no
    // standard input.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // Left null for an empty name, the child then starts on the desktop of the test. The copy
    // exists because the field is a pointer to non-const characters.
    if (!desktop_copy.empty()) startup.lpDesktop = desktop_copy.data();
    // Stays all null when the start fails; run_command_line() recognises that by hProcess.
    PROCESS_INFORMATION process{};
    // The environment block is wide text, which has to be announced by CREATE_UNICODE_ENVIRONMENT.
    // No program name is passed separately, so Windows takes it from the start of the command
    // line; a path with spaces must be quoted there.
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT, block.data(), root_.c_str(), &startup,
                               &process))
        << "cannot start " << command_line << ": " << GetLastError();
    return process;
  }

  // The security attributes make the handle inheritable, without which the child could not write
  // to it. CREATE_ALWAYS empties the file, so a second run in the same test does not show output
  // of the first.
  HANDLE output_file(const fs::path& path) const {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                       nullptr);
  }

  // Runs a program to its end (at most 60 s) with standard output and error
  // in files; `on_running` is called while it runs.
  template <class F>
  Outcome run_program(const fs::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::wstring& desktop,
                      F on_running) const {
    // As in a normal start, the program's own path is the first argument; it is quoted together
    // with the others.
    std::vector<std::string> all = {path_to_utf8(program)};
    all.insert(all.end(), args.begin(), args.end());
    return run_command_line(olvara::platform::build_windows_command_line(all), env, desktop,
                            on_running);
  }

  template <class F>
  Outcome run_command_line(const std::string& command_line,
                           const std::map<std::string, std::string>& env,
                           const std::wstring& desktop, F on_running) const {
    // The names are fixed, so one fixture can have one child at a time. Files instead of pipes
    // mean that a child with much output never blocks because nobody is reading.
    fs::path out_path = root_ / "stdout.txt";
    fs::path err_path = root_ / "stderr.txt";
    HANDLE out = output_file(out_path);
    HANDLE err = output_file(err_path);
    PROCESS_INFORMATION process = start_command_line(command_line, env, out, err, desktop);
    // The child has its own copies by now. The test gives up its write handles here, so they are
    // not in the way when the files are read or created anew for the next run.
    CloseHandle(out);
    CloseHandle(err);
    Outcome result;
    // start_command_line() has already recorded the failure. There is nothing to wait for and no
    // handle to close.
    if (!process.hProcess) return result;
    // Must come before the wait: a message box holds the installer until someone answers it, and
    // that is done in this call.
    on_running();
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      // Ends a hanging child, so the folder and its files can be cleaned up. The short second wait
      // lets it really be gone before its output is read; the exit code is then 99.
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, 5000);
      ADD_FAILURE() << command_line << " did not end within 60 s";
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    result.exit_code = static_cast<int>(code);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
  }

  // Runs the built installer unless the test names another program. The empty desktop text means
  // the normal desktop, so a call without --quiet or --help may stop at a message box.
  Outcome run(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {},
              const fs::path& program = installer()) const {
    return run_program(program, args, env, {}, [] {});
  }

  // Installs with --quiet into the default folder and checks that it went well.
  void install_quietly(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    Outcome result = run(args);
    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
    // goes on. With --quiet the installer must print nothing at all, on either stream.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    ASSERT_EQ(result.out, "");
    ASSERT_EQ(result.err, "");
  }

  // `target` is the installation folder the shortcuts must point to; the shortcuts themselves are
  // always expected below the roaming folder, whatever the target.
  void expect_start_menu_links(const fs::path& target) const {
    std::vector<std::string> expected_names = {"README Startmenue.txt"};
    for (const auto& shortcut : expected_shortcuts(target)) {
      expected_names.push_back(shortcut.name + ".lnk");
      auto link = read_link(menu() / path_from_utf8(shortcut.name + ".lnk"));
      ASSERT_TRUE(link) << shortcut.name;
      // The path of cmd.exe comes from ComSpec, and its spelling may differ in case from what is
      // stored in the link.
      EXPECT_EQ(lower(link->target), lower(shortcut.program)) << shortcut.name;
      EXPECT_EQ(link->arguments, shortcut.arguments) << shortcut.name;
      EXPECT_EQ(link->working_dir, path_to_utf8(target)) << shortcut.name;
      // Each shortcut takes its icon from the installed copy of the setup, not from the file the
      // installation was started from.
      EXPECT_EQ(link->icon, path_to_utf8(target / "OlvaraLogsSetup.exe")) << shortcut.name;
      EXPECT_EQ(link->icon_index, 0) << shortcut.name;
      EXPECT_EQ(link->description, shortcut.description) << shortcut.name;
      EXPECT_EQ(link->show, SW_SHOWNORMAL) << shortcut.name;
    }
    std::sort(expected_names.begin(), expected_names.end());
    // Compares the complete folder, so a leftover or surplus entry fails as well as a missing one.
    EXPECT_EQ(names_in(menu()), expected_names);
    EXPECT_EQ(read_file(menu() / "README Startmenue.txt"), kMenuReadme);
  }

  // The uninstall command is quoted for paths with spaces and names no folder, even when the
  // target is not the default one. OtherInstallDirKeepsStartMenuAndRegistryAtTheDefaultPlaces
  // depends on that.
  void expect_registry(const fs::path& target) const {
    const std::string folder = path_to_utf8(target);
    const std::string setup = path_to_utf8(target / "OlvaraLogsSetup.exe");
    const std::vector<std::tuple<std::string, std::string, std::string>> values = {
        {kAppKey, "InstallDir", folder},
        {kAppKey, "Version", kVersion},
        {kAppKey, "Website", kProductUrl},
        {kUninstallKey, "DisplayName", "OLVARA Log Batch"},
        {kUninstallKey, "DisplayVersion", kVersion},
        {kUninstallKey, "Publisher", kPublisher},
        {kUninstallKey, "InstallLocation", folder},
        {kUninstallKey, "URLInfoAbout", kProductUrl},
        {kUninstallKey, "DisplayIcon", setup},
        {kUninstallKey, "UninstallString", "\"" + setup + "\" --uninstall"},
    };
    // user_registry_string() takes the key and the value name; a failure prints both, as the loop
    // would otherwise not show which entry was wrong.
    for (const auto& [key, name, value] : values) {
      EXPECT_EQ(user_registry_string(key, name), value) << key << "\\" << name;
    }
  }

  // Parent of all folders given to the installer and also its current directory. The output files
  // lie directly in it, outside local(), roaming() and temp(), so they do not disturb the checks
  // for empty folders.
  fs::path root_;
};

TEST_F(SetupTest, InstallsPayloadStartMenuAndRegistryForTheCurrentUser) {
  install_quietly();
  const fs::path target = default_dir();

  // Every payload file, with its bytes and (to the second) its time stamp.
  const std::vector<std::string> payload = files_below(built_payload());
  // An empty payload folder would let the comparisons below pass without comparing anything.
  ASSERT_FALSE(payload.empty());
  std::vector<std::string> installed = files_below(target);
  for (const auto& extra :
       {"OlvaraLogsSetup.exe", "installed-version.txt", "installed-files.txt"}) {
    auto at = std::find(installed.begin(), installed.end(), extra);
    ASSERT_NE(at, installed.end()) << extra;
    // The three files are written by the setup itself and are not part of the payload. Erasing
    // them keeps the rest in order, so what remains must equal the payload's list exactly.
    installed.erase(at);
  }
  EXPECT_EQ(installed, payload);
  for (const auto& file : payload) {
    EXPECT_EQ(read_file(target / file), read_file(built_payload() / file)) << file;
    auto seconds = [](fs::file_time_type t) {
      return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_EQ(seconds(fs::last_write_time(target / file)),
              seconds(fs::last_write_time(built_payload() / file)))
        << file;
  }
  EXPECT_EQ(read_file(target / "OlvaraLogsSetup.exe"), read_file(installer()));
  EXPECT_EQ(read_file(target / "installed-version.txt"), kVersion + "\r\n");
  // The list of what the uninstall removes: the payload's top-level entries,
  // after the line saying that the setup made the folder.
  std::string top_level = ":ordner-vom-setup-angelegt\r\n";
  // names_in() sorts, so the installer's list is expected in the same order, one name per line
  // with CR LF.
  for (const auto& name : names_in(built_payload())) top_level += name + "\r\n";
  EXPECT_EQ(read_file(target / "installed-files.txt"), top_level);
  // The unpacked payload is gone again.
  EXPECT_TRUE(fs::is_empty(temp()));

  expect_start_menu_links(target);
  expect_registry(target);
}

TEST_F(SetupTest, FirstShortcutStartsTheInstalledBatch) {
  install_quietly();
  // Relies on the first entry of expected_shortcuts() being the one that starts the batch.
  const ExpectedShortcut first = expected_shortcuts(default_dir()).front();
  auto link = read_link(menu() / path_from_utf8(first.name + ".lnk"));
  ASSERT_TRUE(link);
  // The shortcut keeps the console open ("/k"); here cmd ends with the
  // program ("/c"), which is asked for its help.
  const std::string& arguments = link->arguments;
  // Guards the cut below: it drops the 3 characters "/k " and the last quote, 4 in all. So /k
  // ""T\x.exe"" becomes ""T\x.exe", and with the appended text cmd gets /c ""T\x.exe" --help".
  ASSERT_TRUE(arguments.starts_with("/k \"") && arguments.ends_with("\"")) << arguments;
  const std::string command =
      "\"" + link->target + "\" /c " + arguments.substr(3, arguments.size() - 4) + " --help\"";
  // Started from the finished command line, because building it from separate arguments would
  // quote the quotes again.
  Outcome help = run_command_line(command, {}, {}, [] {});
  EXPECT_EQ(help.exit_code, 0) << command << "\n" << help.out << help.err;
  EXPECT_TRUE(help.out.starts_with("usage: OlvaraLogBatch")) << help.out;
  EXPECT_NE(help.out.find("--scheduled-task"), std::string::npos) << help.out;
}

TEST_F(SetupTest, SecondInstallKeepsTheProgramsDataRenewsDistAndRebuildsTheStartMenu) {
  install_quietly();
  const fs::path target = default_dir();
  // What follows is the state after some use: a log, a browser profile and a stored login. None of
  // it belongs to the payload, so the second installation must leave it alone.
  write_file(target / "Paket-1 [123456]" / "access_2026-05-01.log.gz", "log");
  write_file(target / "browser-profile-batch" / "Default" / "Preferences", "{}");
  write_file(target / "olvara_login_credentials.dpapi.json", "{\"version\": 1}");
  // The dist folder is replaced as a whole, so a file of an older version must not survive in it.
  // Elsewhere in the target, files unknown to the payload stay.
  write_file(target / "dist" / "alt.exe", "stale");
  write_file(target / "OLVARA_LOG_BATCH_LIESMICH.txt", "changed");
  // An entry of an earlier version stays, and so does its name in the list;
  // the note of an earlier uninstall goes.
  write_file(target / "alte_version.txt", "alt");
  // Replaces the list of the first installation, including its line about who made the folder. The
  // new installation finds the folder already there and must not add that line, so the expected
  // list has none.
  write_file(target / "installed-files.txt", "alte_version.txt\r\n");
  write_file(target / "OLVARA_DATEN_LIESMICH.txt", "Daten");
  // A payload file made read-only is replaced all the same.
  SetFileAttributesW((target / "diagnose_starten.cmd").c_str(), FILE_ATTRIBUTE_READONLY);
  // The Start menu folder, unlike the installation folder, is built anew; a foreign file in it is
  // expected to go.
  write_file(menu() / "fremd.lnk", "x");

  install_quietly();
  EXPECT_EQ(read_file(target / "alte_version.txt"), "alt");
  // The expected list is the union of the payload's top-level names and the name that was already
  // listed, sorted again.
  std::vector<std::string> listed = names_in(built_payload());
  listed.push_back("alte_version.txt");
  std::sort(listed.begin(), listed.end());
  std::string list;
  for (const auto& name : listed) list += name + "\r\n";
  EXPECT_EQ(read_file(target / "installed-files.txt"), list);
  EXPECT_FALSE(fs::exists(target / "OLVARA_DATEN_LIESMICH.txt"));
  EXPECT_EQ(read_file(target / "Paket-1 [123456]" / "access_2026-05-01.log.gz"), "log");
  EXPECT_EQ(read_file(target / "browser-profile-batch" / "Default" / "Preferences"), "{}");
  EXPECT_EQ(read_file(target / "olvara_login_credentials.dpapi.json"), "{\"version\": 1}");
  EXPECT_FALSE(fs::exists(target / "dist" / "alt.exe"));
  EXPECT_EQ(read_file(target / "OLVARA_LOG_BATCH_LIESMICH.txt"),
            read_file(built_payload() / "OLVARA_LOG_BATCH_LIESMICH.txt"));
  EXPECT_EQ(read_file(target / "diagnose_starten.cmd"),
            read_file(built_payload() / "diagnose_starten.cmd"));
  EXPECT_FALSE(fs::exists(menu() / "fremd.lnk"));
  expect_start_menu_links(target);
}

TEST_F(SetupTest, UninstallKeepsTheArchiveAndRemovesProgramSecretsProfilesShortcutsAndKeys) {
  install_quietly();
  const fs::path target = default_dir();
  // The files an uninstall must keep: logs in a package folder, the archive and the run history.
  const std::vector<std::pair<std::string, std::string>> data = {
      {"Paket-1 [123456]/access_2026-05-01.log.gz", "log"},
      {"archive/Paket-2 [654321]/access_2026-04-30.log", "archiv"},
      {"olvara_batch_history.jsonl", "{\"run\": 1}\n"},
  };
  for (const auto& [name, bytes] : data) write_file(target / name, bytes);
  // Stored logins are removed although they are no part of the payload: an uninstall without
  // --remove-data keeps the archive, not the secrets.
  for (const char* secret :
       {"olvara_login_credentials.dpapi.json", "olvara_smtp_zugang.dpapi.json"}) {
    write_file(target / secret, "{\"version\": 1}");
  }
  // Browser profiles hold the session of a logged-in user, so all three kinds of profile folder
  // have to go as well.
  write_file(target / "browser-profile-batch" / "Default" / "Cookies", "sitzung");
  write_file(
      target / "browser-profile-batch-runs" / "run-20260501-050000-7" / "Default" / "Cookies",
      "sitzung");
  write_file(target / "browser-profile-playwright" / "Default" / "Cookies", "sitzung");

  // Where no box can be shown, the message comes on standard output.
  HiddenStation station;
  ASSERT_TRUE(station.ready());
  // Runs without --quiet, since the message is part of what is tested. On the hidden station it
  // lands in standard output, and the run does not wait for an OK.
  Outcome uninstalled =
      run_program(installer(), {"--uninstall"}, {}, station.desktop_name(), [] {});
  ASSERT_EQ(uninstalled.exit_code, 0) << uninstalled.err;
  for (const auto& [name, bytes] : data) EXPECT_EQ(read_file(target / name), bytes) << name;
  // The complete list shows both halves at once: the data is still there, and nothing of the
  // program, the logins or the profiles is.
  EXPECT_EQ(names_in(target),
            (std::vector<std::string>{"OLVARA_DATEN_LIESMICH.txt", "Paket-1 [123456]", "archive",
                                      "olvara_batch_history.jsonl"}));
  EXPECT_FALSE(fs::exists(menu()));
  // The publisher's folder could hold entries of other programs, so it has to outlive the
  // uninstall.
  EXPECT_TRUE(fs::is_directory(menu_parent()));
  EXPECT_FALSE(user_registry_key_exists(kAppKey));
  EXPECT_FALSE(user_registry_key_exists(kUninstallKey));
  // Added up after the uninstall, so the note the setup has just written is included. The figure
  // in the message must count it too.
  std::uint64_t size = 0;
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    if (entry.is_regular_file()) size += entry.file_size();
  }
  EXPECT_EQ(uninstalled.out,
            "OLVARA Log Batch wurde deinstalliert.\n\nDie Daten (Paketordner mit Logdateien, "
            "Archiv, Laufhistorie, Statistik, Berichte) sind erhalten geblieben im Ordner\n" +
                path_to_utf8(target) + "\n(" + std::to_string(size) +
                " Bytes).\n\nWer sie nicht mehr braucht, loescht diesen Ordner von Hand oder mit "
                "dem Setup:\nOlvaraLogsSetup.exe --uninstall --remove-data\n");
  // The note repeats the command from the message, but as a text file with CR LF, while standard
  // output is compared with plain line feeds.
  const std::string note = read_file(target / "OLVARA_DATEN_LIESMICH.txt");
  EXPECT_NE(note.find("OlvaraLogsSetup.exe --uninstall --remove-data\r\n"), std::string::npos)
      << note;

  // A new installation works with the data and drops the note.
  install_quietly();
  EXPECT_FALSE(fs::exists(target / "OLVARA_DATEN_LIESMICH.txt"));
  for (const auto& [name, bytes] : data) EXPECT_EQ(read_file(target / name), bytes) << name;

  // --remove-data removes the whole folder, for scripted clean-ups.
  Outcome removed = run({"--uninstall", "--remove-data", "--quiet"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(user_registry_key_exists(kUninstallKey));
}

TEST_F(SetupTest, OtherInstallDirKeepsStartMenuAndRegistryAtTheDefaultPlaces) {
  const fs::path other = root_ / "anderswo" / "Olvara Logs";
  install_quietly({"--install-dir", path_to_utf8(other)});
  EXPECT_TRUE(fs::exists(other / "dist" / "OlvaraLogBatch.exe"));
  EXPECT_TRUE(fs::exists(other / "installed-version.txt"));
  // The default folder must not even be created when another one is named.
  EXPECT_FALSE(fs::exists(default_dir()));
  expect_start_menu_links(other);
  expect_registry(other);

  // The registered uninstall command names no folder: the other folder stays.
  write_file(roaming() / "OlvaraLogAssistent" / "olvara_log_assistant_config.json", "{}");
  // No default installation exists here. The uninstall still succeeds and clears the Start menu
  // and the registry, which are in the same places for every target.
  Outcome uninstalled = run({"--uninstall", "--quiet"});
  EXPECT_EQ(uninstalled.exit_code, 0) << uninstalled.err;
  EXPECT_TRUE(fs::exists(other / "dist" / "OlvaraLogBatch.exe"));
  EXPECT_FALSE(fs::exists(menu()));
  EXPECT_TRUE(fs::is_directory(menu_parent()));
  EXPECT_FALSE(user_registry_key_exists(kAppKey));
  EXPECT_FALSE(user_registry_key_exists(kUninstallKey));
  // The publisher's key above the product's own must remain, like the publisher's folder in the
  // Start menu.
  EXPECT_TRUE(user_registry_key_exists("Software\\QuinmereSoftware"));

  // Named, but without the marker and the list: the folder is left alone,
  // the rest goes.
  install_quietly({"--install-dir", path_to_utf8(other)});
  // Kept so that it can be put back below. Without its first line the setup would no longer know
  // that it made the folder, and the removal of the whole folder at the end depends on that.
  const std::string list = read_file(other / "installed-files.txt");
  fs::remove(other / "installed-version.txt");
  fs::remove(other / "installed-files.txt");
  // Names the folder that no longer has its marker and list. The run counts as a success although
  // that folder is not touched.
  uninstalled = run({"--uninstall", "--install-dir", path_to_utf8(other), "--quiet"});
  EXPECT_EQ(uninstalled.exit_code, 0) << uninstalled.err;
  EXPECT_TRUE(fs::exists(other / "dist" / "OlvaraLogBatch.exe"));
  EXPECT_FALSE(fs::exists(menu()));
  EXPECT_FALSE(user_registry_key_exists(kAppKey));
  EXPECT_FALSE(user_registry_key_exists(kUninstallKey));
  write_file(other / "installed-files.txt", list);  // it says that the setup made the folder

  // Named and marked: the installation goes, the programs' data stays; with
  // --remove-data all of it goes. The assistant's settings in the roaming
  // folder stay.
  install_quietly({"--install-dir", path_to_utf8(other)});
  write_file(other / "archive" / "pakete" / "x.log", "log");
  uninstalled = run({"--uninstall", "--install-dir", path_to_utf8(other), "--quiet"});
  EXPECT_EQ(uninstalled.exit_code, 0) << uninstalled.err;
  // Of the installation just the data and the note remain; marker and list are gone as well.
  EXPECT_EQ(names_in(other), (std::vector<std::string>{"OLVARA_DATEN_LIESMICH.txt", "archive"}));
  EXPECT_EQ(read_file(other / "archive" / "pakete" / "x.log"), "log");
  // A second uninstall of a folder that was already uninstalled: it has no marker any more, yet
  // with --remove-data it must still go completely.
  uninstalled =
      run({"--uninstall", "--install-dir", path_to_utf8(other), "--remove-data", "--quiet"});
  EXPECT_EQ(uninstalled.exit_code, 0) << uninstalled.err;
  EXPECT_FALSE(fs::exists(other));
  // Written near the start of the test, this file has lived through four uninstalls, the last with
  // --remove-data.
  EXPECT_EQ(read_file(roaming() / "OlvaraLogAssistent" / "olvara_log_assistant_config.json"), "{}");
}

TEST_F(SetupTest, StartedFromTheInstallationFolderItKeepsItsOwnFile) {
  install_quietly();
  const fs::path target = default_dir();
  const fs::path own = target / "OlvaraLogsSetup.exe";
  // Read before the second run, which is started from this very file and must neither damage nor
  // replace it with something else.
  const std::string own_bytes = read_file(own);
  write_file(target / "dist" / "alt.exe", "stale");

  // The program file is in use while it runs, so the setup cannot simply copy itself over it. The
  // rest of the installation has to be renewed all the same, as the stale file in dist shows.
  Outcome again = run({"--quiet"}, {}, own);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(read_file(own), own_bytes);
  EXPECT_FALSE(fs::exists(target / "dist" / "alt.exe"));
  expect_start_menu_links(target);

  // The Start-menu uninstaller runs from there: its own file, in use, may
  // stay; the marker goes with the rest of the installation, the data stays
  // with the note, so a later uninstall still removes the program file.
  write_file(target / "archive" / "x.log", "log");
  Outcome uninstalled = run({"--uninstall", "--quiet"}, {}, own);
  EXPECT_EQ(uninstalled.exit_code, 0) << uninstalled.err;
  EXPECT_FALSE(fs::exists(target / "installed-version.txt"));
  EXPECT_FALSE(fs::exists(target / "dist"));
  EXPECT_EQ(read_file(target / "archive" / "x.log"), "log");
  EXPECT_FALSE(fs::exists(menu()));
  EXPECT_FALSE(user_registry_key_exists(kUninstallKey));
  std::vector<std::string> left = {"OLVARA_DATEN_LIESMICH.txt", "archive"};
  // Both outcomes are accepted for the program's own file. It goes in at index 1 to keep the order
  // of names_in(): "OLVARA" sorts before "Olvara", and both before "archive".
  if (fs::exists(own)) left.insert(left.begin() + 1, "OlvaraLogsSetup.exe");
  EXPECT_EQ(names_in(target), left);
  // Runs from the build folder, so the installed copy is no longer in use and can now be deleted.
  Outcome later = run({"--uninstall", "--quiet"});
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"OLVARA_DATEN_LIESMICH.txt", "archive"}));
}

TEST_F(SetupTest, WithoutComEveryShortcutIsACommandFileStartingTheSameProgram) {
  // Wine takes WINEDLLOVERRIDES from its own start, not from a child's
  // environment; a per-program override in the registry disables the
  // scripting host's object (wshom.ocx) for a copy of the installer alone.
  const fs::path copy = root_ / "ohne com" / "olvara_setup_without_com.exe";
  fs::create_directories(copy.parent_path());
  fs::copy_file(installer(), copy);
  const std::wstring overrides =
      L"Software\\Wine\\AppDefaults\\olvara_setup_without_com.exe\\DllOverrides";
  // Has to be in place before the copy starts.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, overrides.c_str(), L"wshom.ocx", REG_SZ, L"",
                            sizeof(wchar_t)),
            ERROR_SUCCESS);
  Outcome result = run({"--quiet"}, {}, copy);
  // Removed right after the run and before the next ASSERT, which could leave the test early and
  // let the entry stay behind for later runs.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\olvara_setup_without_com.exe");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> expected_names = {"README Startmenue.txt"};
  for (const auto& shortcut : expected_shortcuts(default_dir())) {
    expected_names.push_back(shortcut.name + ".cmd");
    // The fallback file starts the same program with the same arguments as the link would. "pause"
    // keeps the window open, so that messages can still be read.
    EXPECT_EQ(read_file(menu() / path_from_utf8(shortcut.name + ".cmd")),
              "@echo off\r\n\"" + shortcut.program + "\" " + shortcut.arguments + "\r\npause\r\n")
        << shortcut.name;
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(names_in(menu()), expected_names);
  // Missing shortcuts are no reason to stop: the registry is written as in a normal installation.
  expect_registry(default_dir());
}

TEST_F(SetupTest, MissingEnvironmentOrPayloadStopsWithTheMessage) {
  // The empty value makes environment_block() remove LOCALAPPDATA. The installer must stop
  // although --install-dir names a folder and the variable would not be needed for the target, and
  // it must do so before creating anything.
  Outcome result =
      run({"--quiet", "--install-dir", path_to_utf8(root_ / "x")}, {{"LOCALAPPDATA", ""}});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.err, "LOCALAPPDATA ist nicht gesetzt.\n");
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_TRUE(fs::is_empty(roaming()));
  EXPECT_FALSE(user_registry_key_exists(kAppKey));

  // APPDATA is needed from the Start menu on: the files are in place, no
  // Start menu and no registry entries follow.
  result = run({"--quiet"}, {{"APPDATA", ""}});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.err, "APPDATA ist nicht gesetzt.\n");
  // This file is written before the Start menu step, so its presence shows how far the run got.
  EXPECT_EQ(read_file(default_dir() / "installed-version.txt"), kVersion + "\r\n");
  EXPECT_TRUE(fs::is_empty(roaming()));
  EXPECT_FALSE(user_registry_key_exists(kAppKey));
  EXPECT_FALSE(user_registry_key_exists(kUninstallKey));
  // Clears away the partial installation; otherwise the check at the end that nothing was
  // installed would find this one.
  fs::remove_all(default_dir());

  // No carried payload and no payload folder beside the program.
  const fs::path bare = root_ / "nackt";
  fs::create_directories(bare);
  // The folder holds just this program, so there is no payload folder beside it that could serve
  // instead.
  fs::copy_file(installer_without_payload(), bare / "OlvaraLogsSetup.exe");
  result = run({"--quiet"}, {}, bare / "OlvaraLogsSetup.exe");
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.err, "Setup-Payload fehlt.\n");
  EXPECT_FALSE(fs::exists(default_dir()));
  EXPECT_FALSE(user_registry_key_exists(kAppKey));
}

TEST_F(SetupTest, PayloadFoldersBesideTheProgramServeWhenItCarriesNone) {
  const fs::path folder = root_ / "setup";
  fs::create_directories(folder);
  fs::copy_file(installer_without_payload(), folder / "OlvaraLogsSetup.exe");
  // The second choice: build\olvara-log-batch-paket beside the program. Each payload has a file of
  // its own name, which shows afterwards where an installation came from.
  write_file(folder / "build" / "olvara-log-batch-paket" / "dist" / "OlvaraLogBatch.exe", "b");
  write_file(folder / "build" / "olvara-log-batch-paket" / "aus-build.txt", "b");
  Outcome result = run({"--quiet", "--install-dir", path_to_utf8(root_ / "eins")}, {},
                       folder / "OlvaraLogsSetup.exe");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(root_ / "eins" / "aus-build.txt"), "b");

  // "payload" beside the program comes first.
  write_file(folder / "payload" / "aus-payload.txt", "p");
  // The build folder is still there, so this run has to choose between the two. Each run has its
  // own target, so files of an earlier one cannot blur the result.
  result = run({"--quiet", "--install-dir", path_to_utf8(root_ / "zwei")}, {},
               folder / "OlvaraLogsSetup.exe");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The complete list shows that the payloads are not mixed: neither aus-build.txt nor dist from
  // the build folder is there.
  EXPECT_EQ(names_in(root_ / "zwei"),
            (std::vector<std::string>{"OlvaraLogsSetup.exe", "aus-payload.txt",
                                      "installed-files.txt", "installed-version.txt"}));

  // A carried payload comes before both.
  fs::copy_file(installer(), folder / "OlvaraLogsSetup.exe", fs::copy_options::overwrite_existing);
  result = run({"--quiet", "--install-dir", path_to_utf8(root_ / "drei")}, {},
               folder / "OlvaraLogsSetup.exe");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(fs::exists(root_ / "drei" / "aus-payload.txt"));
  // A file of the real package, which neither of the two folders made by this test contains.
  EXPECT_TRUE(fs::exists(root_ / "drei" / "olvara_log_batch_dokumentation.html"));
}

TEST_F(SetupTest, MessagesGoToABoxOrToStandardOutputWhereNoBoxCanBeShown) {
  // A box cannot be shown on a window station that is not visible.
  HiddenStation station;
  ASSERT_TRUE(station.ready());
  // No arguments at all: a normal installation that ends with its message.
  Outcome installed = run_program(installer(), {}, {}, station.desktop_name(), [] {});
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(installed.out, "OLVARA Log Batch wurde installiert.\n\nInstallationsordner:\n" +
                               path_to_utf8(default_dir()) +
                               "\n\nStartmenue:\nQuinmereSoftware\\OlvaraLogs\n");

  // On the desktop the box appears and waits for its OK.
  std::string title, text;
  // The lambda runs on the test's thread while the uninstaller waits in its box. An empty desktop
  // name starts the child on the test's own desktop, where the window can be found.
  Outcome uninstalled = run_program(installer(), {"--uninstall"}, {}, {}, [&] {
    HWND box = nullptr;
    // The box appears some time after the start, so it is looked for up to 600 times with 50 ms
    // between, about 30 s. "#32770" is the window class of Windows dialogs, message boxes
    // included.
    for (int i = 0; i < 600 && !box; ++i) {
      box = FindWindowW(L"#32770", L"OLVARA Log Batch");
      if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Leaves only the lambda. run_command_line() then goes on to its wait and ends the child if it
    // still hangs.
    ASSERT_TRUE(box) << "no message box";
    wchar_t buffer[512] = {};
    GetWindowTextW(box, buffer, 512);
    title = narrow(buffer);
    // The message is a control inside the box, reached through its id; the window text read before
    // is only the title.
    GetDlgItemTextW(box, 0xFFFF, buffer, 512);
    text = narrow(buffer);
    // Acts like a click on OK. It is posted, not sent, so the test does not wait for the other
    // process to handle it.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(uninstalled.exit_code, 0) << uninstalled.err;
  EXPECT_EQ(title, "OLVARA Log Batch");
  // Nothing was ever downloaded here, so there is no data to keep and the message is just this one
  // sentence, without the part about the remaining folder.
  EXPECT_EQ(text, "OLVARA Log Batch wurde deinstalliert.");
  // The message goes to one place or the other, not to both.
  EXPECT_EQ(uninstalled.out, "");
  EXPECT_FALSE(fs::exists(default_dir()));

  // Help goes to standard output even on a visible desktop. A box here would hold the child until
  // the time limit, as nobody answers it.
  Outcome help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(
      help.out.find("Installiert OLVARA Log Batch lokal fuer den aktuellen Windows-Benutzer."),
      std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("--remove-data"), std::string::npos) << help.out;
  Outcome wrong = run({"--reinstall"});
  // A wrong argument ends with code 2 and a message on standard error, also without a box.
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_NE(wrong.err.find("unrecognized arguments: --reinstall"), std::string::npos) << wrong.err;
  // Neither --help nor a rejected argument may go on to install anything.
  EXPECT_FALSE(fs::exists(default_dir()));
}

}  // namespace
