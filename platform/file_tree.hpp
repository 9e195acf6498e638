// Folder trees: listing folders, telling links apart, copying and deleting
// the way an installer needs it (time stamps and attributes kept, read-only
// files handled, links never followed when deleting), and what is at a path.
// On Windows every one of these reaches paths beyond 260 characters, also
// where the system's long-path setting is off. The programs reach the disk
// only through here, platform/file_write.hpp and platform/file_append.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace olvara::platform {

// The entries of `folder`, as `folder` joined with each name, without "." and
// "..", in the system's order. A folder that does not exist has none. Fails
// with OsError "Ordner <folder> nicht lesbar: <system's reason>".
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder);

// True when `path` itself is a symbolic link or, on Windows, a junction (a
// reparse point that stands for another name); its target is not looked at,
// so a dangling link counts. False when nothing is there.
bool is_link(const std::filesystem::path& path) noexcept;

// True when anything is at `path`: a file, a folder or a link, also one whose
// target is gone.
bool entry_exists(const std::filesystem::path& path) noexcept;

// What is at a path, links followed (a dangling link is nothing).
struct FileInfo {
  enum class Kind { None, File, Folder, Other };
  Kind kind = Kind::None;
  std::uint64_t size = 0;        // bytes of a file, 0 otherwise
  std::int64_t modified_ns = 0;  // last write, nanoseconds since 1970-01-01 UTC
  bool is_file() const { return kind == Kind::File; }
  bool is_folder() const { return kind == Kind::Folder; }
};

// The kind, size and modification time of `path`; Kind::None when nothing
// (or nothing reachable) is there. Never fails.
//   existing file -> {File, its size, its mtime}; folder -> {Folder, 0, mtime}
FileInfo file_info(const std::filesystem::path& path) noexcept;

// One entry of a folder listing: `folder` joined with its name, and what
// file_info would say of it (links followed).
struct FolderEntry {
  std::filesystem::path path;
  FileInfo info;
};

// The entries of `folder` with their kind, size and modification time, as
// list_folder lists them (on Windows from the listing itself, without a
// further call per entry except for links). A folder that does not exist
// has none. Fails with OsError "Ordner <folder> nicht lesbar: <system's reason>".
std::vector<FolderEntry> list_folder_entries(const std::filesystem::path& folder);

// The same without failing: when the folder cannot be read (to its end),
// the entries listed before and the system's reason in `reason`; otherwise
// `reason` is "".
std::vector<FolderEntry> try_list_folder_entries(const std::filesystem::path& folder,
                                                 std::string& reason);

// Creates the folder with its missing parents; an existing folder is fine.
// Fails with OsError "Ordner <folder> nicht anlegbar: <system's reason>".
// On Windows the climb to the deepest existing folder stops at the drive or
// share root.
void create_folders(const std::filesystem::path& folder);

// The same without failing, for callers with a message of their own:
// "" when the folder is there afterwards, else the system's reason.
std::string try_create_folders(const std::filesystem::path& folder) noexcept;

// Copies the file `from` to `to`, replacing `to` (also when it is read-only,
// or on Windows hidden or a system file), with its time stamps and
// attributes (CopyFileW; elsewhere the modification time and permissions).
// Fails with OsError naming the file.
void copy_file_with_attributes(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the folder `from` with everything in it to `to`, which is created
// (with its parents) when missing. Files as copy_file_with_attributes. Fails
// with OsError at the first entry that cannot be copied.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file, or a folder with everything in it. Links and junctions are
// deleted themselves, never followed; read-only files are deleted too. A path
// that does not exist is fine. Fails with OsError at the first entry that
// cannot be deleted.
void remove_tree(const std::filesystem::path& path);

// Like remove_tree, but goes on past entries that cannot be deleted (a
// program file in use, say) and leaves them and their folders in place.
// False when something stayed.
bool remove_tree_best_effort(const std::filesystem::path& path) noexcept;

// Deletes the file (or the link itself, also one to a folder) at `path`;
// read-only files too. True when nothing is there afterwards: also when
// nothing was. A folder stays (false).
bool remove_file(const std::filesystem::path& path) noexcept;

// Deletes the folder at `path` when it is empty. True when it went; false
// when it holds something, is no folder (a link to one counts as none) or
// cannot be deleted.
bool remove_empty_folder(const std::filesystem::path& path) noexcept;

// Sets the last write time of the file or folder at `path` (nanoseconds
// since 1970-01-01 UTC, kept as far as the file system can). False when it
// could not be set.
bool set_modified_time(const std::filesystem::path& path, std::int64_t modified_ns) noexcept;

// True when both paths name the same existing file (links followed; on
// Windows the volume and file index compared). False when either is missing.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

// The absolute form of `path` (against the current folder), with links and
// junctions resolved as far as the path exists. Fails with OsError, also
// where the system cannot tell the final path of one with a link in it.
std::filesystem::path resolve_path(const std::filesystem::path& path);

// The absolute form of `path` against the current folder, links not
// resolved (on Windows "." and ".." parts resolved too); `path` as given
// when that cannot be told.
std::filesystem::path absolute_path(const std::filesystem::path& path) noexcept;

// The current folder of this process; empty when it cannot be told.
std::filesystem::path current_folder() noexcept;

// A new, empty folder in the system's folder for temporary files, named
// `prefix` and a random part. Fails with OsError.
std::filesystem::path create_temp_folder(const std::string& prefix);

}  // namespace olvara::platform
