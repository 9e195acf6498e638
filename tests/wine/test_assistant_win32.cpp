// The cross-built log assistant (OlvaraLogAssistent.exe, static Qt with the
// Windows platform plugin) as a user meets it, under Wine with an X display
// (tests/wine/with-wine-display): help and version in the console it was
// started from, the window with its title, the user settings file, a log
// imported by the watch, and "Beenden".
//
// OLVARA_ASSISTANT_SCREENSHOT, when set, names a PPM file that receives a
// picture of the window after the import (scripts/assistant-screenshot-wine).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

const wchar_t* const WINDOW_TITLE = L"OLVARA Log Assistent 1.7.0";

// The program as the build names it: a Linux path becomes one on Wine's Z:.
std::wstring assistant_exe() {
  std::wstring path;
  for (const char* c = OLVARA_ASSISTANT_EXE; *c; ++c) path += *c == '/' ? L'\\' : wchar_t(*c);
  return path.rfind(L"\\", 0) == 0 ? L"Z:" + path : path;
}

std::wstring temp_folder(const wchar_t* name) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  std::wstring folder = std::wstring(base) + name + L"-" + std::to_wstring(GetCurrentProcessId());
  return folder;
}

std::string narrow(const std::wstring& wide) {
  int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr,
                      nullptr);
  return text;
}

std::string read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(path.c_str(), std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Polls `done` every 100 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    Sleep(100);
  }
  return true;
}

// A started child process; ended by force if the test leaves it running.
class Child {
 public:
  Child(const std::wstring& command_line, const std::wstring& folder, const wchar_t* environment,
        DWORD flags = 0) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = command_line;
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                              flags | CREATE_UNICODE_ENVIRONMENT, const_cast<wchar_t*>(environment),
                              folder.c_str(), &startup, &info_);
  }
  ~Child() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 9);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  DWORD id() const { return info_.dwProcessId; }
  // The exit status, or nothing when it still runs after `limit`.
  std::optional<DWORD> wait(DWORD limit_ms) {
    if (WaitForSingleObject(info_.hProcess, limit_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(info_.hProcess, &status);
    return status;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION info_{};
};

// This process's environment with one variable replaced, as a block for
// CreateProcessW.
std::wstring environment_with(const std::wstring& name, const std::wstring& value) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    if (_wcsnicmp(text.c_str(), (name + L"=").c_str(), name.size() + 1) == 0) continue;
    block += text;
    block += L'\0';
  }
  FreeEnvironmentStringsW(own);
  block += name + L"=" + value;
  block += L'\0';
  block += L'\0';
  return block;
}

// The text of the console's whole screen buffer.
std::wstring console_text() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::wstring text;
  if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
    const DWORD cells = DWORD(info.dwSize.X) * DWORD(info.dwSize.Y);
    text.resize(cells);
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, text.data(), cells, COORD{0, 0}, &read);
    text.resize(read);
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  return text;
}

// The window's picture as a binary PPM (P6), cut from a copy of the screen.
void save_window_picture(HWND window, const std::wstring& path) {
  RECT area{};
  GetWindowRect(window, &area);
  const olvara::platform::RgbImage screen = olvara::platform::capture_all_monitors();
  const int left = std::max<int>(0, area.left), top = std::max<int>(0, area.top);
  const int right = std::min<int>(screen.width, area.right);
  const int bottom = std::min<int>(screen.height, area.bottom);
  std::string ppm =
      "P6\n" + std::to_string(right - left) + " " + std::to_string(bottom - top) + "\n255\n";
  for (int y = top; y < bottom; ++y) {
    ppm.append(reinterpret_cast<const char*>(screen.at(left, y)), size_t(3 * (right - left)));
  }
  write_file(path, ppm);
}

class AssistantConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    // A console of the test's own, as cmd.exe's window would be; the
    // program is started from it through cmd.exe like a user would.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
  }
  void TearDown() override { FreeConsole(); }

  // Runs "cmd.exe /c OlvaraLogAssistent.exe ARGUMENTS" in the console and
  // returns its status; the console's text afterwards in `text`.
  DWORD run_in_console(const std::wstring& arguments, std::wstring& text) {
    Child cmd(L"cmd.exe /c \"\"" + assistant_exe() + L"\" " + arguments + L"\"", folder_, nullptr);
    EXPECT_TRUE(cmd.started()) << GetLastError();
    const std::optional<DWORD> status = cmd.wait(120000);
    EXPECT_TRUE(status) << "still running";
    text = console_text();
    return status.value_or(99);
  }

  std::wstring folder_ = temp_folder(L"olvara-assistant-console");
};

TEST_F(AssistantConsole, VersionAndHelpAreWrittenToTheConsoleItWasStartedFrom) {
  CreateDirectoryW(folder_.c_str(), nullptr);
  std::wstring text;
  EXPECT_EQ(run_in_console(L"--version", text), 0u);
  EXPECT_NE(text.find(L"OLVARA Log Assistent 1.7.0"), std::wstring::npos) << narrow(text);

  EXPECT_EQ(run_in_console(L"--help", text), 0u);
  // Usage, description and every option's help reach the console.
  for (const wchar_t* expected :
       {L"OlvaraLogAssistent", L"GUI-Helfer fuer OLVARA-Logfiles", L"--download-dir",
        L"--import-existing", L"Ueberwachung direkt beim Start einschalten."}) {
    EXPECT_NE(text.find(expected), std::wstring::npos) << narrow(expected) << "\n" << narrow(text);
  }
}

TEST(AssistantWindow, StartsImportsAWatchedDownloadAndEndsWithBeenden) {
  // A base folder like an installation's: the program in dist\, its
  // start-up log beside dist\; user settings in an APPDATA of the test's.
  const std::wstring root = temp_folder(L"olvara-assistant-window");
  const std::wstring dist = root + L"\\dist", appdata = root + L"\\appdata";
  const std::wstring downloads = root + L"\\downloads", archive = root + L"\\archive";
  for (const std::wstring& folder : {root, dist, appdata, downloads}) {
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  const std::wstring exe = dist + L"\\OlvaraLogAssistent.exe";
  ASSERT_TRUE(CopyFileW(assistant_exe().c_str(), exe.c_str(), FALSE)) << GetLastError();

  const std::wstring environment = environment_with(L"APPDATA", appdata);
  const auto start = Clock::now();
  Child assistant(L"\"" + exe + L"\" --download-dir \"" + downloads + L"\" --archive-dir \"" +
                      archive + L"\" --package Paket-Wine --scan-seconds 2 --auto-watch",
                  root, environment.c_str());
  ASSERT_TRUE(assistant.started()) << GetLastError();

  // The window appears with the program's name and version as its title.
  HWND window = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        window = FindWindowW(nullptr, WINDOW_TITLE);
        return window != nullptr && IsWindowVisible(window);
      },
      std::chrono::seconds(120)))
      << "no window titled OLVARA Log Assistent 1.7.0";
  const auto shown_after =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::cout << "window shown after " << shown_after.count() << " ms\n";
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, assistant.id());

  // The start-up save writes the user settings file with exactly these
  // keys, in this order.
  const std::wstring settings = appdata + L"\\OlvaraLogAssistent\\olvara_log_assistant_config.json";
  Json saved;
  ASSERT_TRUE(eventually(
      [&] {
        saved = Json::parse(read_file(settings), nullptr, false);
        return saved.is_object();
      },
      std::chrono::seconds(30)))
      << "no user settings file at " << narrow(settings);
  std::vector<std::string> keys;
  for (const auto& item : saved.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "app", "version", "login_url", "download_dir", "archive_dir", "current_package",
                "packages", "olvara_packages", "package_statuses", "hidden_packages",
                "scan_seconds", "chrome_path", "debug_port", "browser_profile", "updated_at"}));
  EXPECT_EQ(saved.value("app", ""), "OLVARA Log Assistent");
  EXPECT_EQ(saved.value("download_dir", ""), narrow(downloads));
  EXPECT_EQ(saved.value("current_package", ""), "Paket-Wine");
  EXPECT_EQ(saved.value("scan_seconds", 0), 2);

  // A log that the browser finished after the watch started (it starts
  // half a second after the window, 400 ms after the settings file was
  // written; the wait leaves room for a busy machine) is imported once its
  // size has settled.
  Sleep(5000);
  const std::string log =
      "203.0.113.7 - - [16/Dec/2026:04:00:00 +0100] \"GET /index.html HTTP/1.1\" 200 512 \"-\" "
      "\"Wine\"\r\n198.51.100.2 - - [16/Dec/2026:04:00:01 +0100] \"GET /logo.png HTTP/1.1\" 304 "
      "0 \"-\" \"Wine\"\r\n";
  const std::string log_sha256 = "0a20cf2855100ab6742a845162e4f96f3e4433942d8c3a9d82da21c03afe3cc0";
  write_file(downloads + L"\\access-wine.log", log);

  const std::wstring manifest = archive + L"\\pakete\\Paket-Wine\\olvara_log_manifest.json";
  Json import;
  ASSERT_TRUE(eventually(
      [&] {
        const Json data = Json::parse(read_file(manifest), nullptr, false);
        if (!data.is_object() || !data.contains("imports") || data["imports"].empty()) return false;
        import = data["imports"][0];
        return true;
      },
      std::chrono::seconds(60)))
      << "nothing imported into " << narrow(manifest);
  EXPECT_EQ(import.value("sha256", ""), log_sha256);
  EXPECT_EQ(import.value("package_name", ""), "Paket-Wine");
  EXPECT_EQ(import.value("source", ""), narrow(downloads + L"\\access-wine.log"));
  const std::string copy = import.value("copied_to", "");
  ASSERT_EQ(copy.rfind(narrow(archive + L"\\pakete\\Paket-Wine\\imported\\"), 0), 0u) << copy;
  std::wstring wide_copy(copy.begin(), copy.end());  // ASCII paths
  EXPECT_EQ(read_file(wide_copy), log);

  if (const char* picture = std::getenv("OLVARA_ASSISTANT_SCREENSHOT")) {
    Sleep(1000);  // the results row and log lines drawn
    save_window_picture(window, std::wstring(picture, picture + strlen(picture)));
  }

  // "Beenden" sits at the right end of the status row: 12 pixels from the
  // window's right edge and 10 from its bottom. A click a few pixels inside
  // that corner of the button ends the program with status 0.
  RECT client{};
  ASSERT_TRUE(GetClientRect(window, &client));
  const LPARAM point = MAKELPARAM(client.right - 12 - 8, client.bottom - 10 - 6);
  PostMessageW(window, WM_MOUSEMOVE, 0, point);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, point);
  PostMessageW(window, WM_LBUTTONUP, 0, point);
  const std::optional<DWORD> status = assistant.wait(60000);
  ASSERT_TRUE(status) << "still running after \"Beenden\"";
  EXPECT_EQ(*status, 0u);

  // The start-up log beside dist\ follows the start to its end.
  const std::string startup = read_file(root + L"\\olvara_log_assistant_startup.log");
  for (const char* line :
       {"main start", "args parsed", "app created", "mainloop start", "mainloop ended"}) {
    EXPECT_NE(startup.find(line), std::string::npos) << line << "\n" << startup;
  }
}

}  // namespace
