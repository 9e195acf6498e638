// Internal helpers of the Win32 platform layer: UTF-8 <-> UTF-16 conversion
// and OsError from Windows error codes. Included only by platform/win32/*.cpp.
#pragma once

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace olvara::platform::win32 {

// UTF-16 form of UTF-8 text; invalid sequences become U+FFFD.
//   "Größe" -> L"Größe", "" -> L""
inline std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw ValueError("Text ist zu lang");
  int size = static_cast<int>(text.size());
  int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) throw ValueError("Text ist kein gueltiges UTF-8");
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
  return wide;
}

// UTF-8 form of UTF-16 text; unpaired surrogates become U+FFFD.
inline std::string from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) throw ValueError("Text ist zu lang");
  int size = static_cast<int>(wide.size());
  int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) throw ValueError("Text ist nicht als UTF-8 darstellbar");
  std::string text(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), needed, nullptr, nullptr);
  return text;
}

// The system's description of a Windows (or Winsock) error code, followed by
// the code itself: "Access is denied. (Fehler 5)". Just "Fehler 5" when the
// system has no text for it.
inline std::string error_description(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) {
    std::wstring_view view(buffer, length);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    text = from_wide(view);
  }
  if (buffer) ::LocalFree(buffer);
  std::string number = "Fehler " + std::to_string(code);
  return text.empty() ? number : text + " (" + number + ")";
}

// OsError "message: description (Fehler code)".
inline OsError windows_error(const std::string& message, DWORD code,
                             std::source_location where = std::source_location::current()) {
  return OsError(message + ": " + error_description(code), where);
}

// Owns one kernel handle and closes it.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  HANDLE release() noexcept {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(HANDLE handle = nullptr) noexcept {
    if (*this) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace olvara::platform::win32
