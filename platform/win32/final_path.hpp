// Internal helper of the Win32 platform layer: the final path of an open file
// or folder (links, junctions and short names resolved). Included only by
// platform/win32/*.cpp.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/wide.hpp"

namespace olvara::platform::win32 {

// The usual form of the path that GetFinalPathNameByHandleW gives, without
// the "\\?\" prefix it puts before every path:
//   \\?\C:\Programme\a.exe       -> C:\Programme\a.exe
//   \\?\UNC\server\share\a.exe   -> \\server\share\a.exe
// Fails with OsError "`what`: <system text>".
inline std::wstring final_path_name(HANDLE file, const std::string& what) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    if (n == 0) {
      // Wine answers a buffer that is too small with this error instead of
      // the size needed: try again with a larger one, up to the longest path.
      DWORD error = ::GetLastError();
      if (error == ERROR_MORE_DATA && path.size() < 32768) {
        path.resize(path.size() * 4);
        continue;
      }
      throw windows_error(what, error);
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n);  // n is the size needed, terminating zero included
  }
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

}  // namespace olvara::platform::win32
