// Win32 implementation of platform/system.hpp.
#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <climits>
#include <cstdio>
#include <string>

#include "core/error.hpp"
#include "platform/system.hpp"
#include "platform/win32/final_path.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

using win32::error_description;
using win32::from_wide;
using win32::to_wide;
using win32::UniqueHandle;
using win32::windows_error;

// A box on a window station that is not visible (services, tasks that run
// whether the user is logged on or not) would wait for a click nobody can
// give.
bool window_station_visible() {
  HWINSTA station = ::GetProcessWindowStation();
  if (!station) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(to_wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return from_wide(path.native()); }

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wide_name = to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                        static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return from_wide(value);
    }
    // Too small: n is the size needed, terminating zero included.
    value.resize(n);
  }
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wide_name = to_wide(name);
  if (value) {
    std::wstring wide_value = to_wide(*value);
    if (!::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str())) {
      throw windows_error("Umgebungsvariable " + name + " nicht setzbar", ::GetLastError());
    }
  } else if (!::SetEnvironmentVariableW(wide_name.c_str(), nullptr)) {
    DWORD error = ::GetLastError();
    if (error != ERROR_ENVVAR_NOT_FOUND) {
      throw windows_error("Umgebungsvariable " + name + " nicht entfernbar", error);
    }
  }
}

std::filesystem::path home_dir() {
  if (auto profile = get_env("USERPROFILE"); profile && !profile->empty()) {
    return path_from_utf8(*profile);
  }
  auto drive = get_env("HOMEDRIVE");
  auto path = get_env("HOMEPATH");
  if (drive && path && !drive->empty() && !path->empty()) return path_from_utf8(*drive + *path);
  // Neither variable set (a stripped environment): ask the shell.
  wchar_t* folder = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder);
  if (FAILED(hr)) {
    ::CoTaskMemFree(folder);
    throw windows_error("Benutzerordner nicht bestimmbar", static_cast<DWORD>(hr));
  }
  std::filesystem::path result(folder);
  ::CoTaskMemFree(folder);
  return result;
}

std::filesystem::path executable_path() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (n == 0) throw windows_error("Programmpfad nicht lesbar", ::GetLastError());
    if (n < module.size()) {
      module.resize(n);
      break;
    }
    module.resize(module.size() * 2);
  }
  // Resolve links and short names through the opened file itself.
  UniqueHandle file(::CreateFileW(win32::long_path(module).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) throw windows_error("Programmpfad nicht lesbar", ::GetLastError());
  return std::filesystem::path(win32::final_path_name(file.get(), "Programmpfad nicht lesbar"));
}

std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
  // argv of the C runtime is in the ANSI code page and loses what that cannot
  // hold; the wide command line has every character.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) throw windows_error("Befehlszeile nicht lesbar", ::GetLastError());
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  try {
    for (int i = 0; i < count; ++i) args.push_back(from_wide(wide[i]));
  } catch (...) {
    ::LocalFree(wide);
    throw;
  }
  ::LocalFree(wide);
  return args;
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

void os_random_bytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    NTSTATUS status = ::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      throw OsError(std::string("Zufallsquelle nicht lesbar: NTSTATUS ") + code);
    }
    out += chunk;
    size -= chunk;
  }
}

void show_message(const std::string& title, const std::string& text, bool is_error) {
  UINT style = MB_OK | MB_SETFOREGROUND | (is_error ? MB_ICONERROR : MB_ICONINFORMATION);
  ::MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(title).c_str(), style);
}

bool show_information_box(const std::string& title, const std::string& text) {
  if (!window_station_visible()) return false;
  int answer = ::MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(title).c_str(),
                             MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  return answer != 0;
}

void open_with_default_handler(const std::string& target) {
  // Shell handlers may be COM objects; the shell asks for an initialised
  // apartment on the calling thread. A thread that already has one keeps it.
  std::wstring file = to_wide(target);
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) ::CoUninitialize();
  auto code = reinterpret_cast<INT_PTR>(result);
  // Values up to 32 are errors: the Win32 error codes 0 to 25 and the
  // shell's own SE_ERR_* codes from 26 on.
  if (code > 32) return;
  std::string reason;
  switch (code) {
    case SE_ERR_SHARE:
      reason = "Freigabeverletzung";
      break;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      reason = "kein Programm fuer diesen Dateityp";
      break;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      reason = "DDE-Fehler";
      break;
    case SE_ERR_DLLNOTFOUND:
      reason = "DLL nicht gefunden";
      break;
    case 0:
      reason = "zu wenig Speicher";
      break;
    default:
      break;
  }
  reason = reason.empty() ? error_description(static_cast<DWORD>(code))
                          : reason + " (Fehler " + std::to_string(code) + ")";
  throw OsError("Oeffnen von " + target + " fehlgeschlagen: " + reason);
}

}  // namespace olvara::platform
