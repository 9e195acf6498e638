// POSIX implementation of platform/file_lock.hpp: flock on the lock file.
// Its lock belongs to the open file, so two opens exclude each other also
// within one process, and it ends with the last descriptor of that open.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/error.hpp"
#include "platform/file_lock.hpp"
#include "platform/system.hpp"

namespace olvara::platform {

void FileLock::release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // ends the lock
  handle_ = -1;
}

std::optional<FileLock> lock_file(const std::filesystem::path& path,
                                  std::chrono::milliseconds wait) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw OsError("Sperrdatei " + path_to_utf8(path) +
                  " kann nicht geoeffnet werden: " + std::strerror(errno));
  }
  FileLock lock(fd);
  const auto give_up = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    const int code = errno;
    if (code == EINTR) continue;
    if (code != EWOULDBLOCK) {
      throw OsError("Sperrdatei " + path_to_utf8(path) +
                    " kann nicht gesperrt werden: " + std::strerror(code));
    }
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace olvara::platform
