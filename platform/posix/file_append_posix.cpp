// POSIX implementation of platform/file_append.hpp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "platform/file_append.hpp"
#include "platform/system.hpp"

namespace olvara::platform {

void append_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  auto failure = [&](int code) {
    return OsError("Datei " + path_to_utf8(path) +
                   " kann nicht geschrieben werden: " + std::strerror(code));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw failure(errno);
  // O_APPEND places every write at the current end; a short write (a full
  // disk) continues where it stopped.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      throw failure(code);
    }
    done += static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    throw failure(code);
  }
  if (::close(fd) != 0) throw failure(errno);
}

}  // namespace olvara::platform
