// POSIX implementation of platform/file_write.hpp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::platform {
namespace {

OsError file_error(const std::filesystem::path& path, const char* failure, int code) {
  return OsError("Datei " + path_to_utf8(path) + " " + failure + ": " + std::strerror(code));
}

}  // namespace

void write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  const char* failure = "kann nicht geschrieben werden";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw file_error(path, failure, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      throw file_error(path, failure, code);
    }
    done += static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    throw file_error(path, failure, code);
  }
  if (::close(fd) != 0) throw file_error(path, failure, errno);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw file_error(to, "kann nicht ersetzt werden", errno);
  }
}

}  // namespace olvara::platform
