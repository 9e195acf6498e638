// Win32 implementation of platform/file_append.hpp.
#include <windows.h>

#include <algorithm>

#include "platform/file_append.hpp"
#include "platform/system.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {

// Creates the file when it is missing, writes the bytes in pieces, and returns only once they are
// flushed and the handle is closed. A failure midway throws but leaves the pieces already written;
// empty input still creates the file.
void append_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  const std::string what = "Datei " + path_to_utf8(path) + " kann nicht geschrieben werden";
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of
  // the file, also when another process appended meanwhile.
  win32::UniqueHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw win32::windows_error(what, ::GetLastError());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The minimum is taken before narrowing to DWORD: 2.5 GiB goes as 1, 1 and 0.5 GiB.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data() + done, piece, &written, nullptr)) {
      throw win32::windows_error(what, ::GetLastError());
    }
    done += written;
  }
  if (!::FlushFileBuffers(file.get())) throw win32::windows_error(what, ::GetLastError());
  // Given up by the wrapper first, so that a failed close can be reported and the handle is not
  // closed twice.
  HANDLE handle = file.release();
  if (!::CloseHandle(handle)) throw win32::windows_error(what, ::GetLastError());
}

}  // namespace olvara::platform
