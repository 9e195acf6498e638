// Writing a file so that its bytes are on the disk, and putting it in the
// place of another one in one step: the two halves of an atomic file update.
// And reading such a file while another program may replace it: the
// settings files and manifests are shared by the batch and the assistant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace olvara::platform {

// A file open for reading that never stands in the way of another program:
// on Windows it is opened with read, write and delete sharing, so that a
// replace_file() over it succeeds while it is open (the reader keeps the old
// content). Move-only; closes the file when destroyed.
// Fails with OsError "Datei <path> kann nicht gelesen werden: <system's reason>".
class SharedInputFile {
 public:
  explicit SharedInputFile(const std::filesystem::path& path);
  SharedInputFile(SharedInputFile&& other) noexcept;
  SharedInputFile& operator=(SharedInputFile&& other) noexcept;
  SharedInputFile(const SharedInputFile&) = delete;
  SharedInputFile& operator=(const SharedInputFile&) = delete;
  ~SharedInputFile();

  // Everything from the current position to the end. Fails with OsError as above.
  std::string read_rest();

  // Up to `size` bytes from the current position into `buffer`: how many
  // were read, 0 at the end. Fails with OsError as above.
  std::size_t read_some(char* buffer, std::size_t size);

 private:
  void close() noexcept;
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;  // file descriptor, or the Windows HANDLE
};

// The whole content of a file, read through SharedInputFile.
//   existing file -> its bytes; missing or unreadable -> OsError
std::string read_file_shared(const std::filesystem::path& path);

// Creates (or empties) `path`, writes `bytes` into it and has the system
// flush them to the storage device (fsync / FlushFileBuffers) before it
// returns, so that a crash or a power cut afterwards cannot leave the file
// shorter than written. Fails with OsError "Datei <path> kann nicht
// geschrieben werden: <system's reason>"; a partly written file may remain.
void write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Creates (or empties) `path` and writes `bytes` into it, like
// write_file_synced but without waiting for the storage device: for files
// that are written again when lost (screenshots, unpacked copies, a log
// emptied). Other programs may hold the file open meanwhile (on Windows with
// read and write sharing). Fails with OsError as write_file_synced.
void write_file_unsynced(const std::filesystem::path& path, std::string_view bytes);

// A file written in pieces and flushed to the storage device once, at the
// end: write_file_synced for content too large to be held in memory at once.
// Created (or emptied) by the constructor; finish() flushes and closes it.
// Destroyed unfinished, it is closed as it is (and may stay partly written).
// Move-only. Fails with OsError "Datei <path> kann nicht geschrieben werden:
// <system's reason>".
class SyncedOutputFile {
 public:
  explicit SyncedOutputFile(const std::filesystem::path& path);
  SyncedOutputFile(SyncedOutputFile&& other) noexcept;
  SyncedOutputFile& operator=(SyncedOutputFile&& other) noexcept;
  SyncedOutputFile(const SyncedOutputFile&) = delete;
  SyncedOutputFile& operator=(const SyncedOutputFile&) = delete;
  ~SyncedOutputFile();

  void write(std::string_view bytes);
  void finish();

 private:
  void close() noexcept;
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;  // file descriptor, or the Windows HANDLE
};

// Renames `from` to `to`, replacing an existing `to` in one step: a reader
// sees the old file or the new one, never neither and never a mix (rename /
// MoveFileExW with MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH).
// Both must lie on the same volume. On Windows a replace refused with a
// sharing violation or "access denied" (another program, a virus scanner or
// an indexer holds `to` open without delete sharing) is tried again every
// 25 ms for up to 2 seconds. Fails with OsError "Datei <to> kann nicht
// ersetzt werden: <system's reason>"; `to` then stays as it was.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace olvara::platform
