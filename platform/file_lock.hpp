// A lock between processes on a lock file: runs that may overlap (a run
// started by hand while the scheduled one is still going) take turns at
// the files they rewrite. The lock goes with the object that holds it, and
// with the process when it ends in whatever way; the lock file stays.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace olvara::platform {

// The exclusive lock of one lock file, held until destroyed. Two locks of
// the same file exclude each other also within one process. Move-only.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

 private:
  friend std::optional<FileLock> lock_file(const std::filesystem::path&, std::chrono::milliseconds);
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;
  std::intptr_t handle_ = -1;  // file descriptor, or the Windows HANDLE
};

// Takes the exclusive lock of the file `path` (created when missing, not its
// folder), asking again every 50 ms while another holder has it, for up to
// `wait` (flock; LockFileEx on Windows, also beyond 260 characters).
//   free                               -> the lock at once
//   held, let go within `wait`         -> the lock then
//   held for longer than `wait`        -> nothing, after `wait`
// Fails with OsError "Sperrdatei <path> kann nicht geoeffnet werden:
// <system's reason>" when the file cannot be opened or created.
std::optional<FileLock> lock_file(const std::filesystem::path& path,
                                  std::chrono::milliseconds wait = std::chrono::seconds(10));

}  // namespace olvara::platform
