// Win32 implementation of platform/file_tree.hpp.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/file_tree.hpp"
#include "platform/system.hpp"
#include "platform/win32/final_path.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

namespace fs = std::filesystem;
using win32::from_wide;
using win32::long_path;
using win32::UniqueHandle;
using win32::windows_error;

std::string shown(const fs::path& path) { return from_wide(path.native()); }

// Names in a folder, without "." and "..", with their attributes.
struct FolderEntry {
  std::wstring name;
  DWORD attributes;
};

std::vector<FolderEntry> folder_entries(const fs::path& folder, DWORD* error) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW data;
  std::wstring pattern = long_path(folder / L"*");
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  *error = ERROR_SUCCESS;
  if (find == INVALID_HANDLE_VALUE) {
    *error = ::GetLastError();
    if (*error == ERROR_FILE_NOT_FOUND) *error = ERROR_SUCCESS;  // empty
    return entries;
  }
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({name, data.dwFileAttributes});
  } while (::FindNextFileW(find, &data));
  DWORD last = ::GetLastError();
  ::FindClose(find);
  if (last != ERROR_NO_MORE_FILES) *error = last;
  return entries;
}

void clear_read_only(const fs::path& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(long_path(path).c_str(),
                         attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
}

// Deletes `path` (with `attributes`); true when it is gone. Errors go to
// `failure` unless `best_effort`, which goes on with the rest.
bool remove_entry(const fs::path& path, DWORD attributes, bool best_effort) {
  auto failed = [&](DWORD error) {
    if (best_effort) return false;
    throw windows_error(shown(path) + " nicht loeschbar", error);
  };
  clear_read_only(path, attributes);
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link or junction goes itself; what it points at is not ours to delete.
  if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    DWORD error;
    std::vector<FolderEntry> entries = folder_entries(path, &error);
    if (error != ERROR_SUCCESS) return failed(error);
    bool all_gone = true;
    for (const auto& entry : entries) {
      all_gone = remove_entry(path / entry.name, entry.attributes, best_effort) && all_gone;
    }
    if (!all_gone) return false;
  }
  std::wstring os_path = long_path(path);
  BOOL ok = folder ? ::RemoveDirectoryW(os_path.c_str()) : ::DeleteFileW(os_path.c_str());
  if (!ok) return failed(::GetLastError());
  return true;
}

bool remove_path(const fs::path& path, bool best_effort) {
  DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    if (best_effort) return false;
    throw windows_error(shown(path) + " nicht loeschbar", error);
  }
  return remove_entry(path, attributes, best_effort);
}

}  // namespace

std::vector<fs::path> list_folder(const fs::path& folder) {
  DWORD error;
  std::vector<FolderEntry> entries = folder_entries(folder, &error);
  if (error == ERROR_PATH_NOT_FOUND) return {};
  if (error != ERROR_SUCCESS)
    throw windows_error("Ordner " + shown(folder) + " nicht lesbar", error);
  std::vector<fs::path> paths;
  paths.reserve(entries.size());
  for (const auto& entry : entries) paths.push_back(folder / entry.name);
  return paths;
}

bool is_link(const fs::path& path) noexcept {
  try {
    std::wstring os_path = long_path(path);
    // GetFileAttributesW reports the link itself, not its target.
    DWORD attributes = ::GetFileAttributesW(os_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    // The reparse tag tells a link or junction from other reparse points
    // (a cloud placeholder, a deduplicated file): only the former stand for
    // another name.
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(os_path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return true;  // unknown tag: taken for a link
    ::FindClose(find);
    // Wine reports its Unix links as reparse points without a tag (0, which
    // no real reparse point has): taken for a link as well.
    return data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0);
  } catch (...) {
    return false;
  }
}

bool entry_exists(const fs::path& path) noexcept {
  try {
    return ::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  } catch (...) {
    return false;
  }
}

FileInfo file_info(const fs::path& path) noexcept {
  FileInfo info;
  try {
    // CreateFileW follows links and junctions to what they name; with
    // backup semantics it opens folders too, and asks for no access.
    UniqueHandle handle(::CreateFileW(long_path(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return info;
    BY_HANDLE_FILE_INFORMATION data;
    if (!::GetFileInformationByHandle(handle.get(), &data)) return info;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      info.kind = FileInfo::Kind::Folder;
    } else {
      info.kind = FileInfo::Kind::File;
      info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    // FILETIME: 100 ns steps since 1601-01-01 UTC.
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
    constexpr std::int64_t ticks_1601_to_1970 = 116'444'736'000'000'000;
    info.modified_ns = (ticks - ticks_1601_to_1970) * 100;
  } catch (...) {
    return FileInfo{};
  }
  return info;
}

void create_folders(const fs::path& folder) {
  // Missing folders from the deepest existing one downwards; CreateDirectoryW
  // with the long form, which std::filesystem cannot hand over everywhere.
  fs::path full(long_path(folder));
  std::vector<fs::path> missing;
  for (fs::path at = full; !at.empty(); at = at.parent_path()) {
    DWORD attributes = ::GetFileAttributesW(at.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throw windows_error("Ordner " + shown(folder) + " nicht anlegbar", ERROR_ALREADY_EXISTS);
      }
      break;
    }
    missing.push_back(at);
    if (at.parent_path() == at || at.relative_path().empty()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(it->c_str(), nullptr)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS) continue;  // made meanwhile
      throw windows_error("Ordner " + shown(folder) + " nicht anlegbar", error);
    }
  }
}

void copy_file_with_attributes(const fs::path& from, const fs::path& to) {
  std::wstring os_from = long_path(from);
  std::wstring os_to = long_path(to);
  DWORD existing = ::GetFileAttributesW(os_to.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && !(existing & FILE_ATTRIBUTE_DIRECTORY)) {
    clear_read_only(to, existing);
  }
  if (!::CopyFileW(os_from.c_str(), os_to.c_str(), FALSE)) {
    throw windows_error(shown(from) + " nicht nach " + shown(to) + " kopierbar", ::GetLastError());
  }
}

void copy_tree(const fs::path& from, const fs::path& to) {
  create_folders(to);
  DWORD error;
  std::vector<FolderEntry> entries = folder_entries(from, &error);
  if (error != ERROR_SUCCESS) throw windows_error("Ordner " + shown(from) + " nicht lesbar", error);
  for (const auto& entry : entries) {
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      copy_tree(from / entry.name, to / entry.name);
    } else {
      copy_file_with_attributes(from / entry.name, to / entry.name);
    }
  }
}

void remove_tree(const fs::path& path) { remove_path(path, false); }

bool remove_tree_best_effort(const fs::path& path) noexcept {
  try {
    return remove_path(path, true);
  } catch (...) {
    return false;
  }
}

bool same_file(const fs::path& a, const fs::path& b) noexcept {
  auto identity = [](const fs::path& path, BY_HANDLE_FILE_INFORMATION* info) {
    UniqueHandle handle(::CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return handle && ::GetFileInformationByHandle(handle.get(), info);
  };
  BY_HANDLE_FILE_INFORMATION first, second;
  if (!identity(a, &first) || !identity(b, &second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

fs::path resolve_path(const fs::path& path) {
  std::wstring input = path.native();
  DWORD needed = ::GetFullPathNameW(input.c_str(), 0, nullptr, nullptr);
  if (needed == 0) throw windows_error(shown(path) + " ist kein gueltiger Pfad", ::GetLastError());
  std::wstring full(needed, L'\0');
  DWORD n = ::GetFullPathNameW(input.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) {
    throw windows_error(shown(path) + " ist kein gueltiger Pfad", ::GetLastError());
  }
  full.resize(n);
  // Resolve the part that exists; the rest is appended as it is.
  fs::path existing(full);
  fs::path rest;
  while (::GetFileAttributesW(long_path(existing).c_str()) == INVALID_FILE_ATTRIBUTES) {
    fs::path parent = existing.parent_path();
    if (parent == existing || existing.filename().empty()) return fs::path(full);
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = parent;
  }
  UniqueHandle handle(::CreateFileW(long_path(existing).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Where the system gives no final path (a folder we may not open; under
  // Wine any path beyond MAX_PATH), the full form is the resolved one as long
  // as no part of it is a link or junction; otherwise it is unknown.
  auto has_link = [&] {
    for (fs::path at = existing; at.has_relative_path(); at = at.parent_path()) {
      if (is_link(at)) return true;
    }
    return false;
  };
  const std::string what = shown(path) + " nicht aufloesbar";
  if (!handle) {
    DWORD error = ::GetLastError();
    if (has_link()) throw windows_error(what, error);
    return fs::path(full);
  }
  fs::path resolved;
  try {
    resolved = win32::final_path_name(handle.get(), what);
  } catch (const OsError&) {
    if (has_link()) throw;
    return fs::path(full);
  }
  return rest.empty() ? resolved : resolved / rest;
}

fs::path create_temp_folder(const std::string& prefix) {
  // TEMP may be longer than MAX_PATH: ask for the size first.
  std::wstring buffer(MAX_PATH + 2, L'\0');
  DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n > buffer.size()) {
    buffer.resize(n);
    n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0 || n > buffer.size()) {
    throw windows_error("Ordner fuer temporaere Dateien unbekannt", ::GetLastError());
  }
  fs::path base(buffer.substr(0, n));
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    os_random_bytes(random, sizeof random);
    char name[16];
    std::snprintf(name, sizeof name, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                  random[3], random[4], random[5]);
    fs::path folder = base / win32::to_wide(prefix + name);
    if (::CreateDirectoryW(long_path(folder).c_str(), nullptr)) return folder;
    DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
      throw windows_error("Temporaerer Ordner " + shown(folder) + " nicht anlegbar", error);
    }
  }
  throw OsError("Kein freier Name fuer einen temporaeren Ordner in " + shown(base));
}

}  // namespace olvara::platform
