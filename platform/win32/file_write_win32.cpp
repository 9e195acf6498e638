// Win32 implementation of platform/file_write.hpp.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/file_append.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {

namespace {

// Writes all of `bytes` to `file`; fails with `what` and the system's reason.
void write_all(HANDLE file, const std::string& what, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes at most a DWORD's worth of bytes at a time.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, piece, &written, nullptr)) {
      throw win32::windows_error(what, ::GetLastError());
    }
    done += written;
  }
}

// With `sync` flushes `file` to the storage device, and closes it, also when
// that fails.
void sync_and_close(win32::UniqueHandle file, const std::string& what, bool sync) {
  if (sync && !::FlushFileBuffers(file.get())) throw win32::windows_error(what, ::GetLastError());
  HANDLE handle = file.release();
  if (!::CloseHandle(handle)) throw win32::windows_error(what, ::GetLastError());
}

// Writes all of `bytes` to `file`, with `sync` flushes it to the storage
// device, and closes it; fails with `what` and the system's reason.
void write_all_and_close(win32::UniqueHandle file, const std::string& what, std::string_view bytes,
                         bool sync) {
  write_all(file.get(), what, bytes);
  sync_and_close(std::move(file), what, sync);
}

std::string not_written(const std::filesystem::path& path) {
  return "Datei " + path_to_utf8(path) + " kann nicht geschrieben werden";
}

void write_whole(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  const std::string what = "Datei " + path_to_utf8(path) + " kann nicht geschrieben werden";
  // The synced file is the temporary file of an atomic update: nobody else's.
  // A plain one (a log emptied at the start of a run) may be open in a viewer.
  const DWORD share = sync ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  win32::UniqueHandle file(::CreateFileW(win32::long_path(path).c_str(), GENERIC_WRITE, share,
                                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw win32::windows_error(what, ::GetLastError());
  write_all_and_close(std::move(file), what, bytes, sync);
}

void append(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  const std::string what = "Datei " + path_to_utf8(path) + " kann nicht geschrieben werden";
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of
  // the file, also when another process appended meanwhile.
  win32::UniqueHandle file(::CreateFileW(
      win32::long_path(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw win32::windows_error(what, ::GetLastError());
  write_all_and_close(std::move(file), what, bytes, sync);
}

}  // namespace

void write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  write_whole(path, bytes, true);
}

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
  HANDLE file = ::CreateFileW(win32::long_path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw win32::windows_error("Datei " + path_to_utf8(path) + " kann nicht gelesen werden",
                               ::GetLastError());
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

void SharedInputFile::close() noexcept {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

std::string SharedInputFile::read_rest() {
  std::string bytes;
  char buffer[65536];
  while (const std::size_t got = read_some(buffer, sizeof buffer)) bytes.append(buffer, got);
  return bytes;
}

std::size_t SharedInputFile::read_some(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr)) {
    throw win32::windows_error("Datei " + path_to_utf8(path_) + " kann nicht gelesen werden",
                               ::GetLastError());
  }
  return got;
}

SyncedOutputFile::SyncedOutputFile(const std::filesystem::path& path) : path_(path) {
  HANDLE file = ::CreateFileW(win32::long_path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw win32::windows_error(not_written(path), ::GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

void SyncedOutputFile::write(std::string_view bytes) {
  write_all(reinterpret_cast<HANDLE>(handle_), not_written(path_), bytes);
}

void SyncedOutputFile::finish() {
  win32::UniqueHandle file(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  sync_and_close(std::move(file), not_written(path_), true);
}

void SyncedOutputFile::close() noexcept {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

std::string read_file_shared(const std::filesystem::path& path) {
  return SharedInputFile(path).read_rest();
}

namespace {

// FILE_RENAME_INFO as Windows 10 1607 and later read it for FileRenameInfoEx:
// flags in place of the ReplaceIfExists byte.
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;
  WCHAR file_name[1];
};
static_assert(sizeof(RenameInfoEx) == sizeof(FILE_RENAME_INFO));
static_assert(offsetof(RenameInfoEx, file_name) == offsetof(FILE_RENAME_INFO, FileName));
constexpr auto FILE_RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames `from` over `to` with POSIX semantics: the target is replaced also
// while readers hold it open with delete sharing (they keep the old file).
// ERROR_SUCCESS, or the error; ERROR_INVALID_PARAMETER and the like where the
// system or the file system does not offer it.
DWORD rename_with_posix_semantics(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  win32::UniqueHandle file(::CreateFileW(win32::long_path(from).c_str(), DELETE | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(to, ec);
  if (ec) return ERROR_INVALID_PARAMETER;
  const std::wstring target = win32::long_path(absolute);
  std::vector<char> buffer(sizeof(RenameInfoEx) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->file_name);
  if (!::SetFileInformationByHandle(file.get(), FILE_RENAME_INFO_EX, info,
                                    static_cast<DWORD>(buffer.size()))) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

bool posix_rename_unavailable(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Readers of ours open the file with delete sharing, which the POSIX rename
  // respects; another program's reader, a virus scanner or an indexer may
  // hold it without for a moment: that is waited out, briefly.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool posix_rename = true;
  for (;;) {
    DWORD error = ERROR_INVALID_PARAMETER;
    if (posix_rename) {
      error = rename_with_posix_semantics(from, to);
      if (error == ERROR_SUCCESS) return;
      // Older Windows or a file system without it (FAT): the classic replace.
      if (posix_rename_unavailable(error)) posix_rename = false;
    }
    if (!posix_rename) {
      if (::MoveFileExW(win32::long_path(from).c_str(), win32::long_path(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return;
      }
      error = ::GetLastError();
    }
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || std::chrono::steady_clock::now() >= give_up) {
      throw win32::windows_error("Datei " + path_to_utf8(to) + " kann nicht ersetzt werden", error);
    }
    ::Sleep(25);
  }
}

}  // namespace olvara::platform
