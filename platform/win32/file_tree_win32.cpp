// Win32 implementation of platform/file_tree.hpp.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/file_tree.hpp"
#include "platform/system.hpp"
#include "platform/win32/final_path.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/path_rules.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

namespace fs = std::filesystem;
using win32::from_wide;
using win32::long_path;
using win32::UniqueHandle;
using win32::windows_error;

static_assert(win32::ATTRIBUTE_READONLY == FILE_ATTRIBUTE_READONLY);
static_assert(win32::ATTRIBUTE_HIDDEN == FILE_ATTRIBUTE_HIDDEN);
static_assert(win32::ATTRIBUTE_SYSTEM == FILE_ATTRIBUTE_SYSTEM);
static_assert(win32::ATTRIBUTE_NORMAL == FILE_ATTRIBUTE_NORMAL);
static_assert(win32::ATTRIBUTE_REPARSE_POINT == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(IsReparseTagNameSurrogate(win32::REPARSE_TAG_NAME_SURROGATE_BIT));
static_assert(!IsReparseTagNameSurrogate(~win32::REPARSE_TAG_NAME_SURROGATE_BIT));

std::string shown(const fs::path& path) { return from_wide(path.native()); }

// Nanoseconds since 1970-01-01 UTC of a FILETIME (100 ns steps since 1601).
constexpr std::int64_t ticks_1601_to_1970 = 116'444'736'000'000'000;
std::int64_t unix_ns(const FILETIME& time) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - ticks_1601_to_1970) * 100;
}

// Names in a folder, without "." and "..", with what the listing tells of
// each: attributes, reparse tag, size and last write.
struct FoundEntry {
  std::wstring name;
  DWORD attributes;
  DWORD reparse_tag;  // only with FILE_ATTRIBUTE_REPARSE_POINT
  std::uint64_t size;
  FILETIME modified;
};

std::vector<FoundEntry> folder_entries(const fs::path& folder, DWORD* error) {
  std::vector<FoundEntry> entries;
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
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entries.push_back(
        {name, data.dwFileAttributes,
         (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0, size,
         data.ftLastWriteTime});
  } while (::FindNextFileW(find, &data));
  DWORD last = ::GetLastError();
  ::FindClose(find);
  if (last != ERROR_NO_MORE_FILES) *error = last;
  return entries;
}

// Takes read-only off an entry that is to be deleted: Windows refuses to
// delete it otherwise.
void clear_read_only(const fs::path& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(long_path(path).c_str(),
                         attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
}

// Takes read-only, hidden and system off a file that is to be overwritten:
// Windows refuses to overwrite it while one of them is set.
void clear_attributes_in_the_way(const fs::path& path, DWORD attributes) {
  const DWORD wanted = win32::attributes_for_overwrite(attributes);
  if (wanted != attributes) ::SetFileAttributesW(long_path(path).c_str(), wanted);
}

// The reparse tag of what is at `os_path` (a long_path form), 0 when it has
// none or it cannot be read.
DWORD reparse_tag_of(const std::wstring& os_path) {
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(os_path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

// Deletes `path` (with `attributes` and `reparse_tag`); true when it is
// gone. Errors are raised unless `best_effort`, which goes on with the rest.
bool remove_entry(const fs::path& path, DWORD attributes, DWORD reparse_tag, bool best_effort) {
  auto failed = [&](DWORD error) {
    if (best_effort) return false;
    throw windows_error(shown(path) + " nicht loeschbar", error);
  };
  clear_read_only(path, attributes);
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link or junction goes itself; what it points at is not ours to delete.
  // Any other folder is emptied first, also a reparse point with content of
  // its own (a cloud placeholder).
  if (folder && !win32::is_link_entry(attributes, reparse_tag)) {
    DWORD error;
    std::vector<FoundEntry> entries = folder_entries(path, &error);
    if (error != ERROR_SUCCESS) return failed(error);
    bool all_gone = true;
    for (const auto& entry : entries) {
      all_gone =
          remove_entry(path / entry.name, entry.attributes, entry.reparse_tag, best_effort) &&
          all_gone;
    }
    if (!all_gone) return false;
  }
  std::wstring os_path = long_path(path);
  BOOL ok = folder ? ::RemoveDirectoryW(os_path.c_str()) : ::DeleteFileW(os_path.c_str());
  if (!ok) return failed(::GetLastError());
  return true;
}

bool remove_path(const fs::path& path, bool best_effort) {
  const std::wstring os_path = long_path(path);
  DWORD attributes = ::GetFileAttributesW(os_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    if (best_effort) return false;
    throw windows_error(shown(path) + " nicht loeschbar", error);
  }
  const DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reparse_tag_of(os_path) : 0;
  return remove_entry(path, attributes, tag, best_effort);
}

// The full form of `path` (GetFullPathNameW: absolute, "." and ".." parts
// resolved, "/" as "\"); a path in the extended-length or device form as it
// is; "" when the system cannot tell.
std::wstring full_path_name(const fs::path& path) {
  const std::wstring& given = path.native();
  if (given.rfind(L"\\\\?\\", 0) == 0 || given.rfind(L"\\\\.\\", 0) == 0) return given;
  DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  DWORD n = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return {};
  full.resize(n);
  return full;
}

// Creates the folder with its missing parents: ERROR_SUCCESS, or the error
// of the first folder that could not be made. The walk up to the deepest
// existing folder goes along the plain full path and stops at its drive or
// share root (the extended-length form has roots of its own, "\\?\C:" and
// "\\?\", that are no folders); every call gets the long form of its path.
DWORD make_folders(const fs::path& folder) {
  const std::wstring full = full_path_name(folder);
  if (full.empty()) return ERROR_INVALID_NAME;
  std::vector<std::wstring> missing;
  for (std::wstring& at : win32::folders_below_root(full)) {
    DWORD attributes = ::GetFileAttributesW(long_path(at).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_ALREADY_EXISTS;
      break;
    }
    const DWORD error = ::GetLastError();
    // Anything but "not there" (no right to look, say): the folder may well
    // exist; creating below it tells.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) break;
    missing.push_back(std::move(at));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(long_path(*it).c_str(), nullptr)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS) continue;  // made meanwhile
      return error;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::vector<fs::path> list_folder(const fs::path& folder) {
  DWORD error;
  std::vector<FoundEntry> entries = folder_entries(folder, &error);
  if (error == ERROR_PATH_NOT_FOUND) return {};
  if (error != ERROR_SUCCESS)
    throw windows_error("Ordner " + shown(folder) + " nicht lesbar", error);
  std::vector<fs::path> paths;
  paths.reserve(entries.size());
  for (const auto& entry : entries) paths.push_back(folder / entry.name);
  return paths;
}

namespace {

// What the listing tells of one entry, links followed as file_info does.
FolderEntry entry_with_info(const fs::path& folder, const FoundEntry& found) {
  FolderEntry entry{folder / found.name, {}};
  if (win32::is_link_entry(found.attributes, found.reparse_tag)) {
    entry.info = file_info(entry.path);  // what the link names
    return entry;
  }
  if (found.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry.info.kind = FileInfo::Kind::Folder;
  } else {
    entry.info.kind = FileInfo::Kind::File;
    entry.info.size = found.size;
  }
  entry.info.modified_ns = unix_ns(found.modified);
  return entry;
}

}  // namespace

std::vector<FolderEntry> list_folder_entries(const fs::path& folder) {
  std::string reason;
  std::vector<FolderEntry> entries = try_list_folder_entries(folder, reason);
  if (!reason.empty()) throw OsError("Ordner " + shown(folder) + " nicht lesbar: " + reason);
  return entries;
}

std::vector<FolderEntry> try_list_folder_entries(const fs::path& folder, std::string& reason) {
  reason.clear();
  DWORD error;
  std::vector<FoundEntry> found = folder_entries(folder, &error);
  std::vector<FolderEntry> entries;
  if (error == ERROR_PATH_NOT_FOUND) return entries;
  if (error != ERROR_SUCCESS) reason = win32::error_description(error);
  entries.reserve(found.size());
  for (const auto& entry : found) entries.push_back(entry_with_info(folder, entry));
  return entries;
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
    // another name. A tag that cannot be read (0) is taken for a link.
    return win32::is_link_entry(attributes, reparse_tag_of(os_path));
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
    info.modified_ns = unix_ns(data.ftLastWriteTime);
  } catch (...) {
    return FileInfo{};
  }
  return info;
}

void create_folders(const fs::path& folder) {
  const DWORD error = make_folders(folder);
  if (error != ERROR_SUCCESS)
    throw windows_error("Ordner " + shown(folder) + " nicht anlegbar", error);
}

std::string try_create_folders(const fs::path& folder) noexcept {
  try {
    const DWORD error = make_folders(folder);
    return error == ERROR_SUCCESS ? std::string() : win32::error_description(error);
  } catch (...) {
    return "Pfad nicht darstellbar";
  }
}

void copy_file_with_attributes(const fs::path& from, const fs::path& to) {
  std::wstring os_from = long_path(from);
  std::wstring os_to = long_path(to);
  // A read-only, hidden or system target would refuse CopyFileW; the copy
  // gets the attributes of `from` anyway.
  DWORD existing = ::GetFileAttributesW(os_to.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && !(existing & FILE_ATTRIBUTE_DIRECTORY)) {
    clear_attributes_in_the_way(to, existing);
  }
  if (!::CopyFileW(os_from.c_str(), os_to.c_str(), FALSE)) {
    throw windows_error(shown(from) + " nicht nach " + shown(to) + " kopierbar", ::GetLastError());
  }
}

void copy_tree(const fs::path& from, const fs::path& to) {
  create_folders(to);
  DWORD error;
  std::vector<FoundEntry> entries = folder_entries(from, &error);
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

bool remove_file(const fs::path& path) noexcept {
  try {
    const std::wstring os_path = long_path(path);
    const DWORD attributes = ::GetFileAttributesW(os_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A link or junction to a folder goes as a folder does, without its target.
      if (!win32::is_link_entry(attributes, reparse_tag_of(os_path))) return false;
      return ::RemoveDirectoryW(os_path.c_str()) != 0;
    }
    clear_read_only(path, attributes);
    return ::DeleteFileW(os_path.c_str()) != 0;
  } catch (...) {
    return false;
  }
}

bool remove_empty_folder(const fs::path& path) noexcept {
  try {
    const std::wstring os_path = long_path(path);
    const DWORD attributes = ::GetFileAttributesW(os_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        win32::is_link_entry(attributes, reparse_tag_of(os_path))) {
      return false;
    }
    // RemoveDirectoryW refuses a folder that is not empty.
    return ::RemoveDirectoryW(os_path.c_str()) != 0;
  } catch (...) {
    return false;
  }
}

bool set_modified_time(const fs::path& path, std::int64_t modified_ns) noexcept {
  try {
    UniqueHandle handle(::CreateFileW(long_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return false;
    const std::uint64_t ticks = static_cast<std::uint64_t>(modified_ns / 100 + ticks_1601_to_1970);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ::SetFileTime(handle.get(), nullptr, nullptr, &time) != 0;
  } catch (...) {
    return false;
  }
}

fs::path absolute_path(const fs::path& path) noexcept {
  try {
    std::wstring full = full_path_name(path);
    return full.empty() ? path : fs::path(full);
  } catch (...) {
    return path;
  }
}

fs::path current_folder() noexcept {
  try {
    DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return {};
    std::wstring folder(needed, L'\0');
    DWORD n = ::GetCurrentDirectoryW(needed, folder.data());
    if (n == 0 || n >= needed) return {};
    folder.resize(n);
    return fs::path(folder);
  } catch (...) {
    return {};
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
