// CreateProcessW implementation of platform/process.hpp.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

using win32::to_wide;
using win32::UniqueHandle;
using win32::windows_error;

std::string start_failure(const std::string& program) {
  return "Programm " + program + " konnte nicht gestartet werden";
}

// Milliseconds for a wait, rounded up and kept below INFINITE.
DWORD to_millis(Seconds timeout) {
  double ms = std::ceil(timeout.count() * 1000.0);
  if (ms <= 0) return 0;
  if (ms >= static_cast<double>(INFINITE - 1)) return INFINITE - 1;
  return static_cast<DWORD>(ms);
}

bool is_file(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(win32::long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring join(std::wstring dir, const std::wstring& name) {
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir.push_back(L'\\');
  return dir + name;
}

// The file that a program name stands for.
//
// A name with a folder part ("C:\x\a.exe", "sub\a.exe") is used as it is.
// A bare name gets ".exe" when it has no extension and is looked up as
// CreateProcessW would, but without the current folder, so that a program
// file lying in whatever folder we were started from cannot stand in for a
// system program: our own program's folder, the system folder, the Windows
// folder, then the folders of PATH.
//   "chrome"     -> "C:\...\Application\chrome.exe" (first found)
//   "ffmpeg.exe" -> "D:\tools\ffmpeg.exe" (from PATH)
// Fails with OsError (file not found) when no folder holds it.
std::wstring resolve_program(const std::string& program) {
  std::wstring name = to_wide(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  if (name.find(L'.') == std::wstring::npos) name += L".exe";

  std::vector<std::wstring> dirs;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) break;
    if (n < buffer.size()) {
      std::wstring self(buffer.data(), n);
      auto slash = self.find_last_of(L"\\/");
      if (slash != std::wstring::npos) dirs.push_back(self.substr(0, slash));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  wchar_t folder[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (n > 0 && n < MAX_PATH) dirs.emplace_back(folder, n);
  n = ::GetWindowsDirectoryW(folder, MAX_PATH);
  if (n > 0 && n < MAX_PATH) dirs.emplace_back(folder, n);

  DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 0) {
    std::wstring path(size, L'\0');
    size = ::GetEnvironmentVariableW(L"PATH", path.data(), size);
    path.resize(size);
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find(L';', start);
      if (end == std::wstring::npos) end = path.size();
      std::wstring dir = path.substr(start, end - start);
      if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
        dir = dir.substr(1, dir.size() - 2);
      }
      if (!dir.empty()) dirs.push_back(dir);
      start = end + 1;
    }
  }

  for (const auto& dir : dirs) {
    std::wstring candidate = join(dir, name);
    if (is_file(candidate)) return candidate;
  }
  throw windows_error(start_failure(program), ERROR_FILE_NOT_FOUND);
}

struct Started {
  UniqueHandle process;
  DWORD pid = 0;
};

// Starts the program. With `inherit` empty, the child inherits no handle;
// otherwise exactly the handles listed (which must be inheritable) and they
// become its standard input, output and error.
Started create_process(const std::vector<std::string>& args, const ProcessOptions& options,
                       HANDLE std_input = nullptr, HANDLE std_output = nullptr) {
  if (args.empty()) throw OsError("Kein Programm angegeben");
  std::wstring application = resolve_program(args[0]);
  std::wstring command_line = to_wide(build_windows_command_line(args));
  std::wstring working_dir = options.working_dir.native();

  DWORD flags = options.hide_console ? CREATE_NO_WINDOW : 0;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  BOOL inherit = FALSE;

  std::unique_ptr<char[]> attribute_buffer;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  HANDLE inherited[2] = {std_input, std_output};
  if (std_output) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_buffer = std::make_unique<char[]>(size);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.get());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
      throw windows_error("InitializeProcThreadAttributeList", ::GetLastError());
    }
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr)) {
      DWORD error = ::GetLastError();
      ::DeleteProcThreadAttributeList(attributes);
      throw windows_error("UpdateProcThreadAttribute", error);
    }
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = std_input;
    startup.StartupInfo.hStdOutput = std_output;
    startup.StartupInfo.hStdError = std_output;
    startup.lpAttributeList = attributes;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  }

  PROCESS_INFORMATION info{};
  BOOL ok = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, inherit,
                             flags, nullptr, working_dir.empty() ? nullptr : working_dir.c_str(),
                             &startup.StartupInfo, &info);
  DWORD error = ::GetLastError();
  if (attributes) ::DeleteProcThreadAttributeList(attributes);
  if (!ok) throw windows_error(start_failure(args[0]), error);
  ::CloseHandle(info.hThread);
  return Started{UniqueHandle(info.hProcess), info.dwProcessId};
}

int exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

// Exit code given to a child that we end.
constexpr UINT killed_exit_code = 1;

}  // namespace

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), handle_(other.handle_), exit_code_(other.exit_code_) {
  other.pid_ = -1;
  other.handle_ = 0;
  other.exit_code_.reset();
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (handle_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    pid_ = other.pid_;
    handle_ = other.handle_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
    other.handle_ = 0;
    other.exit_code_.reset();
  }
  return *this;
}

Process::~Process() {
  if (handle_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool Process::valid() const noexcept { return handle_ != 0; }

bool Process::running() {
  if (!valid() || exit_code_) return false;
  HANDLE process = reinterpret_cast<HANDLE>(handle_);
  DWORD r = ::WaitForSingleObject(process, 0);
  if (r == WAIT_TIMEOUT) return true;
  exit_code_ = r == WAIT_OBJECT_0 ? exit_code_of(process) : -1;
  return false;
}

std::optional<int> Process::wait_for(Seconds timeout) {
  if (!valid()) return std::nullopt;
  if (exit_code_) return exit_code_;
  HANDLE process = reinterpret_cast<HANDLE>(handle_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD r =
        ::WaitForSingleObject(process, to_millis(deadline - std::chrono::steady_clock::now()));
    if (r == WAIT_OBJECT_0) {
      exit_code_ = exit_code_of(process);
      return exit_code_;
    }
    if (r != WAIT_TIMEOUT) {
      exit_code_ = -1;
      return exit_code_;
    }
    // A time-out beyond one wait's reach (about 49 days) takes several.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

void Process::terminate() noexcept {
  if (valid() && !exit_code_) {
    ::TerminateProcess(reinterpret_cast<HANDLE>(handle_), killed_exit_code);
  }
}

void Process::kill() noexcept { terminate(); }

Process start_process(const std::vector<std::string>& args, const ProcessOptions& options) {
  if (!options.output_file.empty()) {
    // Only these two handles are made inheritable, and the attribute list
    // hands exactly them to the child: NUL as input, the file as output and error.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle output(::CreateFileW(win32::long_path(options.output_file).c_str(),
                                      FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) {
      throw windows_error("Datei " + win32::from_wide(options.output_file.native()) +
                              " kann nicht geschrieben werden",
                          ::GetLastError());
    }
    UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nul) throw windows_error("NUL", ::GetLastError());
    Started started = create_process(args, options, nul.get(), output.get());
    Process p;
    p.pid_ = static_cast<long>(started.pid);
    p.handle_ = reinterpret_cast<std::intptr_t>(started.process.release());
    return p;
  }
  Started started = create_process(args, options);
  Process p;
  p.pid_ = static_cast<long>(started.pid);
  p.handle_ = reinterpret_cast<std::intptr_t>(started.process.release());
  return p;
}

CapturedRun run_and_capture(const std::vector<std::string>& args, Seconds timeout,
                            const ProcessOptions& options) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both pipe ends start non-inheritable; only the write end is made
  // inheritable, and the attribute list hands just it (and NUL as input) to
  // the child, so no other handle of ours leaks into it.
  SECURITY_ATTRIBUTES private_handle{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &private_handle, 0)) {
    throw windows_error("pipe", ::GetLastError());
  }
  UniqueHandle reader(read_end), writer(write_end);
  if (!::SetHandleInformation(writer.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    throw windows_error("pipe", ::GetLastError());
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!nul) throw windows_error("NUL", ::GetLastError());

  Started child = create_process(args, options, nul.get(), writer.get());
  // Our copy of the write end must go, or the pipe never reports its end.
  writer.reset();
  nul.reset();
  HANDLE process = child.process.get();

  CapturedRun run;
  bool killed = false;
  bool exited = false;
  bool output_ended = false;
  char buffer[8192];
  auto end_child = [&] {
    ::TerminateProcess(process, killed_exit_code);
    ::WaitForSingleObject(process, INFINITE);
    killed = true;
  };
  while (!(exited && output_ended)) {
    if (!output_ended) {
      DWORD available = 0;
      if (!::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr)) {
        DWORD error = ::GetLastError();
        if (error != ERROR_BROKEN_PIPE) {
          end_child();
          throw windows_error("Ausgabe von " + args[0] + " nicht lesbar", error);
        }
        output_ended = true;
        continue;
      }
      if (available > 0) {
        DWORD got = 0;
        DWORD want = std::min<DWORD>(available, sizeof buffer);
        if (::ReadFile(reader.get(), buffer, want, &got, nullptr)) {
          run.output.append(buffer, got);
        }
        continue;
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      end_child();
      break;
    }
    // Poll the pipe every 10 ms while waiting for the child to end; once the
    // child ended, output may still come from a process that it started.
    DWORD slice = std::min<DWORD>(to_millis(deadline - now), 10);
    if (!exited) {
      DWORD wait = output_ended ? to_millis(deadline - now) : slice;
      exited = ::WaitForSingleObject(process, wait) != WAIT_TIMEOUT;
    } else {
      ::Sleep(slice);
    }
  }
  if (!killed) run.exit_code = exit_code_of(process);
  return run;
}

}  // namespace olvara::platform
