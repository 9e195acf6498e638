// Internal helper of the Win32 platform layer: paths beyond MAX_PATH. Included
// only by platform/win32/*.cpp.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace olvara::platform::win32 {

// The form of `path` to hand to a Win32 file function. A path that, made
// absolute, is 248 characters or longer (MAX_PATH less the 12 that
// CreateDirectoryW keeps free for a file name) gets the extended-length
// prefix, with which Windows takes paths up to 32,767 characters without the
// system-wide long-path setting; anything shorter is returned as given.
//   C:\Users\J\...\x (300 characters)   -> \\?\C:\Users\J\...\x
//   \\server\share\... (300 characters) -> \\?\UNC\server\share\...
//   \\?\C:\x, \\.\pipe\x, C:\kurz        -> unchanged
// The prefixed form is not normalised by Windows, so the path is made
// absolute first (GetFullPathNameW: "." and ".." parts resolved, "/" becomes
// "\"). Should that fail, the path is returned as given.
inline std::wstring long_path(const std::filesystem::path& path) {
  constexpr std::size_t limit = MAX_PATH - 12;
  const std::wstring& given = path.native();
  if (given.rfind(L"\\\\?\\", 0) == 0 || given.rfind(L"\\\\.\\", 0) == 0) return given;
  DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return given;
  std::wstring full(needed, L'\0');
  DWORD n = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return given;
  full.resize(n);
  if (full.size() < limit) return given;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace olvara::platform::win32
