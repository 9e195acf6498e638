// Win32 implementation of platform/file_write.hpp.
#include <windows.h>

#include <algorithm>

#include "platform/file_write.hpp"
#include "platform/system.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {

void write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  const std::string what = "Datei " + path_to_utf8(path) + " kann nicht geschrieben werden";
  win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw win32::windows_error(what, ::GetLastError());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes at most a DWORD's worth of bytes at a time.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data() + done, piece, &written, nullptr)) {
      throw win32::windows_error(what, ::GetLastError());
    }
    done += written;
  }
  if (!::FlushFileBuffers(file.get())) throw win32::windows_error(what, ::GetLastError());
  HANDLE handle = file.release();
  if (!::CloseHandle(handle)) throw win32::windows_error(what, ::GetLastError());
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw win32::windows_error("Datei " + path_to_utf8(to) + " kann nicht ersetzt werden",
                               ::GetLastError());
  }
}

}  // namespace olvara::platform
