// Win32 implementation of platform/console.hpp.
#include <windows.h>

#include "platform/console.hpp"
#include "platform/memory_wipe.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

void write_to(DWORD which, std::string_view text) noexcept {
  HANDLE handle = ::GetStdHandle(which);
  if (!usable(handle) || text.empty()) return;
  try {
    DWORD mode;
    if (::GetConsoleMode(handle, &mode)) {
      // A console shows wide characters whatever its code page.
      std::wstring wide = win32::to_wide(text);
      DWORD written = 0;
      ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
  } catch (...) {
    // Not convertible: write the bytes as they are.
  }
  while (!text.empty()) {
    DWORD written = 0;
    DWORD chunk = text.size() > 65536 ? 65536 : static_cast<DWORD>(text.size());
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

// UTF-8 of a typed line, in a buffer of its own that is never a short text
// inside the string object (moving that would leave a copy behind); "" when
// it cannot be converted.
std::string utf8_line(const std::wstring& wide) {
  std::string text;
  if (wide.empty() || wide.size() > 1u << 20) return text;
  const int size = static_cast<int>(wide.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return text;
  text.reserve(static_cast<std::size_t>(needed) < 128 ? 128 : static_cast<std::size_t>(needed));
  text.resize(static_cast<std::size_t>(needed));
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), needed, nullptr, nullptr);
  return text;
}

}  // namespace

void attach_parent_console() noexcept {
  bool has_output = usable(::GetStdHandle(STD_OUTPUT_HANDLE));
  bool has_error = usable(::GetStdHandle(STD_ERROR_HANDLE));
  if (has_output && has_error) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (!usable(console)) return;
  if (!has_output) ::SetStdHandle(STD_OUTPUT_HANDLE, console);
  if (!has_error) ::SetStdHandle(STD_ERROR_HANDLE, console);
}

void write_standard_output(std::string_view text) noexcept { write_to(STD_OUTPUT_HANDLE, text); }

void write_standard_error(std::string_view text) noexcept { write_to(STD_ERROR_HANDLE, text); }

std::optional<std::string> read_standard_input_line(bool echo) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!usable(input)) return std::nullopt;
  DWORD mode = 0;
  if (::GetConsoleMode(input, &mode)) {
    // A console: wide characters whatever its code page, echo off while the
    // line is read when asked, the old mode back afterwards.
    const bool silence = !echo && (mode & ENABLE_ECHO_INPUT);
    if (silence) ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    // The line may be a password: its buffers are wiped when they go.
    std::wstring wide;
    bool got_any = false;
    for (;;) {
      wchar_t c = 0;
      DWORD read = 0;
      if (!::ReadConsoleW(input, &c, 1, &read, nullptr) || read == 0) break;
      got_any = true;
      if (c == L'\n') break;
      append_secret(wide, c);
    }
    if (silence) {
      ::SetConsoleMode(input, mode);
      write_to(STD_OUTPUT_HANDLE, "\r\n");  // the Enter key was not echoed
    }
    if (!got_any) {
      wipe(wide);
      return std::nullopt;
    }
    if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
    std::optional<std::string> line;
    try {
      line = utf8_line(wide);
    } catch (...) {
      wipe(wide);
      throw;
    }
    wipe(wide);
    return line;
  }
  // A pipe or a file: the bytes as they are, one at a time, so that nothing
  // beyond the line is taken.
  std::string line;
  bool got_any = false;
  for (;;) {
    char c = 0;
    DWORD read = 0;
    if (!::ReadFile(input, &c, 1, &read, nullptr) || read == 0) break;
    got_any = true;
    if (c == '\n') break;
    append_secret(line, c);  // the line may be a password
  }
  if (!got_any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string command_file_text(const std::string& utf8) {
  std::wstring wide = win32::to_wide(utf8);
  if (wide.empty()) return utf8;
  BOOL lossy = FALSE;
  int size = ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                   static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  if (size <= 0 || lossy) return utf8;
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), size, nullptr, &lossy);
  return text;
}

}  // namespace olvara::platform
