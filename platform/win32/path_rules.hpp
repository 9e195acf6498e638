// Pure rules of the Win32 file functions: where a path's root ends, which
// reparse points are links, which attributes stand in the way of an
// overwrite. No system call and no <windows.h>, so that the native build
// tests them as well as the Windows one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvara::platform::win32 {

// Values of <windows.h>; file_tree_win32.cpp checks that they match.
inline constexpr std::uint32_t ATTRIBUTE_READONLY = 0x1;
inline constexpr std::uint32_t ATTRIBUTE_HIDDEN = 0x2;
inline constexpr std::uint32_t ATTRIBUTE_SYSTEM = 0x4;
inline constexpr std::uint32_t ATTRIBUTE_NORMAL = 0x80;
inline constexpr std::uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;
// The bit of a reparse tag that marks a name surrogate (IsReparseTagNameSurrogate).
inline constexpr std::uint32_t REPARSE_TAG_NAME_SURROGATE_BIT = 0x20000000;

// The length of the root of an absolute Windows path: the drive or share
// root, with the extended-length or device prefix when the path has one.
// Walking up a path to create its folders stops there. 0 when the path has
// no such root (relative, or a prefix without a name after it).
//   C:\a\b                  -> 3   "C:\"
//   \\server\share\a        -> 15  "\\server\share\"
//   \\?\C:\a                -> 7   "\\?\C:\"
//   \\?\UNC\server\share\a  -> 21  "\\?\UNC\server\share\"
//   \\?\Volume{x}\a         -> 14  "\\?\Volume{x}\"
//   C:\ -> 3;  C:, \\server\share -> their whole length;  a\b, \\?\ -> 0
// Both "\" and "/" separate.
constexpr std::size_t path_root_length(std::wstring_view path) {
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // The end of the part starting at `from`, with its separator when there is one.
  auto part_end = [&](std::size_t from) {
    std::size_t at = from;
    while (at < path.size() && !separator(path[at])) ++at;
    return at < path.size() ? at + 1 : at;
  };
  auto drive_at = [&](std::size_t at) {
    return path.size() >= at + 2 && path[at + 1] == L':' &&
           ((path[at] >= L'A' && path[at] <= L'Z') || (path[at] >= L'a' && path[at] <= L'z'));
  };
  if (drive_at(0)) return path.size() > 2 && separator(path[2]) ? 3 : 2;
  if (path.size() < 2 || !separator(path[0]) || !separator(path[1])) return 0;
  // "\\?\" and "\\.\": the extended-length and the device form.
  if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && separator(path[3])) {
    const std::size_t name = 4;
    if (path.size() >= name + 4 && (path[name] == L'U' || path[name] == L'u') &&
        (path[name + 1] == L'N' || path[name + 1] == L'n') &&
        (path[name + 2] == L'C' || path[name + 2] == L'c') && separator(path[name + 3])) {
      const std::size_t server = name + 4;
      if (server >= path.size() || separator(path[server])) return 0;
      const std::size_t share = part_end(server);
      if (share >= path.size() || separator(path[share])) return 0;
      return part_end(share);
    }
    if (name >= path.size() || separator(path[name])) return 0;
    return part_end(name);  // a drive ("C:\") or a volume ("Volume{...}\")
  }
  // "\\server\share\"
  const std::size_t server = 2;
  if (server >= path.size() || separator(path[server])) return 0;
  const std::size_t share = part_end(server);
  if (share >= path.size() || separator(path[share])) return 0;
  return part_end(share);
}

// The folders that creating `full` (a full path, as GetFullPathNameW gives
// it) may have to make: `full` and its parents, deepest first, down to but
// without the root (path_root_length); separators at their ends dropped.
//   C:\a\b\              -> C:\a\b, C:\a
//   \\?\C:\a\b           -> \\?\C:\a\b, \\?\C:\a      (never \\?\C: or \\?\)
//   \\server\share\a     -> \\server\share\a
//   C:\                  -> none
inline std::vector<std::wstring> folders_below_root(std::wstring_view full) {
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const std::size_t root = path_root_length(full);
  std::vector<std::wstring> folders;
  std::size_t end = full.size();
  while (end > root && separator(full[end - 1])) --end;
  while (end > root) {
    folders.emplace_back(full.substr(0, end));
    while (end > root && !separator(full[end - 1])) --end;  // the last name
    while (end > root && separator(full[end - 1])) --end;   // its separators
  }
  return folders;
}

// True when a directory entry with these attributes and reparse tag is a
// link: a symbolic link or junction, which stands for another name and is
// deleted itself, never entered. Other reparse points (a cloud placeholder,
// a deduplicated file) hold their own content. Wine shows its Unix links as
// reparse points without a tag (0, which no real reparse point has): links.
//   (FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK)     -> true
//   (FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_CLOUD_3)     -> false
//   (FILE_ATTRIBUTE_DIRECTORY, anything)                       -> false
constexpr bool is_link_entry(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if (!(attributes & ATTRIBUTE_REPARSE_POINT)) return false;
  return reparse_tag == 0 || (reparse_tag & REPARSE_TAG_NAME_SURROGATE_BIT) != 0;
}

// The attributes to give an existing file before it is overwritten: without
// read-only, hidden and system, each of which makes Windows refuse the
// overwrite ("access denied"). FILE_ATTRIBUTE_NORMAL when nothing remains.
// Equal to `attributes` when none of them is set.
constexpr std::uint32_t attributes_for_overwrite(std::uint32_t attributes) {
  constexpr std::uint32_t in_the_way = ATTRIBUTE_READONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM;
  if (!(attributes & in_the_way)) return attributes;
  const std::uint32_t rest = attributes & ~in_the_way;
  return rest == 0 ? ATTRIBUTE_NORMAL : rest;
}

}  // namespace olvara::platform::win32
