// POSIX implementation of platform/file_write.hpp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "platform/file_append.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::platform {
namespace {

// Writes, appends, reads and replaces files through plain descriptors, and turns the failures it
// reports into an OsError that names the path. The write functions open the file and hand the
// descriptor to write_all_and_close, which closes it in every case. SharedInputFile and
// SyncedOutputFile keep their descriptor in handle_, with -1 for closed, and work piece by piece.
// Only finish() syncs a SyncedOutputFile and reports errors of that step; close() ignores them.
OsError file_error(const std::filesystem::path& path, const char* failure, int code) {
  return OsError("Datei " + path_to_utf8(path) + " " + failure + ": " + std::strerror(code));
}

}  // namespace

namespace {

// Writes all of `bytes` to `fd`; a short write (e.g. on a full disk) goes
// on where it stopped. Leaves `fd` open.
void write_all(int fd, const std::filesystem::path& path, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw file_error(path, "kann nicht geschrieben werden", errno);
    }
    done += static_cast<std::size_t>(written);
  }
}

// With `sync` flushes the file to the storage device, and closes `fd`, also
// when it fails.
void sync_and_close(int fd, const std::filesystem::path& path, bool sync) {
  const char* failure = "kann nicht geschrieben werden";
  if (sync && ::fsync(fd) != 0) {
    // close may change errno, so the code of the failed fsync is kept first.
    const int code = errno;
    ::close(fd);
    throw file_error(path, failure, code);
  }
  // close can report a delayed write error, so its result counts even without `sync`.
  if (::close(fd) != 0) throw file_error(path, failure, errno);
}

// Writes all of `bytes` to `fd`, with `sync` flushes the file to the storage
// device, and closes `fd`, also when it fails.
void write_all_and_close(int fd, const std::filesystem::path& path, std::string_view bytes,
                         bool sync) {
  try {
    write_all(fd, path, bytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Stays outside the try block: sync_and_close closes `fd` itself when it throws, and the handler
  // above would close it a second time.
  sync_and_close(fd, path, sync);
}

void write_whole(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  // O_TRUNC empties an existing file at once, so a failure after this leaves it short. To keep the
  // old content until the new is complete, write another file and call replace_file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw file_error(path, "kann nicht geschrieben werden", errno);
  write_all_and_close(fd, path, bytes, sync);
}

void append(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  // O_APPEND places every write at the current end of the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw file_error(path, "kann nicht geschrieben werden", errno);
  write_all_and_close(fd, path, bytes, sync);
}

}  // namespace

void write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  write_whole(path, bytes, true);
}

// Returns once the kernel has taken the bytes; a power failure soon after may still lose them.
void write_file_unsynced(const std::filesystem::path& path, std::string_view bytes) {
  write_whole(path, bytes, false);
}

void append_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  append(path, bytes, true);
}

void append_file_unsynced(const std::filesystem::path& path, std::string_view bytes) {
  append(path, bytes, false);
}

SharedInputFile::SharedInputFile(const std::filesystem::path& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw file_error(path, "kann nicht gelesen werden", errno);
  handle_ = fd;
}

void SharedInputFile::close() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::string SharedInputFile::read_rest() {
  std::string bytes;
  char buffer[65536];
  while (const std::size_t got = read_some(buffer, sizeof buffer)) bytes.append(buffer, got);
  return bytes;
}

// May return fewer bytes than `size`; 0 means the end of the file, which also ends the loop in
// read_rest.
std::size_t SharedInputFile::read_some(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw file_error(path_, "kann nicht gelesen werden", errno);
  }
}

SyncedOutputFile::SyncedOutputFile(const std::filesystem::path& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw file_error(path, "kann nicht geschrieben werden", errno);
  handle_ = fd;
}

void SyncedOutputFile::write(std::string_view bytes) {
  write_all(static_cast<int>(handle_), path_, bytes);
}

void SyncedOutputFile::finish() {
  const int fd = static_cast<int>(handle_);
  // Given up before the call, which closes `fd` even when it throws, so that a later close() does
  // not close the same number again.
  handle_ = -1;
  sync_and_close(fd, path_, true);
}

void SyncedOutputFile::close() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::string read_file_shared(const std::filesystem::path& path) {
  return SharedInputFile(path).read_rest();
}

// rename swaps the name in one step, so a reader opens either the old file or the new one. Both
// paths must lie on the same file system.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw file_error(to, "kann nicht ersetzt werden", errno);
  }
}

}  // namespace olvara::platform
