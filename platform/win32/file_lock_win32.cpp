// Win32 implementation of platform/file_lock.hpp: LockFileEx on the first
// byte of the lock file. The lock belongs to the handle, so two handles
// exclude each other also within one process; the system ends it when the
// process ends.
#include <windows.h>

#include <thread>

#include "platform/file_lock.hpp"
#include "platform/system.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {

void FileLock::release() noexcept {
  if (handle_ == -1) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // Unlocked before closing: the system ends the lock of a closed handle
  // only "when resources allow".
  OVERLAPPED at{};
  ::UnlockFileEx(file, 0, 1, 0, &at);
  ::CloseHandle(file);
  handle_ = -1;
}

std::optional<FileLock> lock_file(const std::filesystem::path& path,
                                  std::chrono::milliseconds wait) {
  HANDLE file = ::CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw win32::windows_error("Sperrdatei " + path_to_utf8(path) + " kann nicht geoeffnet werden",
                               ::GetLastError());
  }
  FileLock lock(reinterpret_cast<std::intptr_t>(file));
  const auto give_up = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED at{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return lock;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      throw win32::windows_error("Sperrdatei " + path_to_utf8(path) + " kann nicht gesperrt werden",
                                 code);
    }
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace olvara::platform
