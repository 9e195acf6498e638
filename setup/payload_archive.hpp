// The installer's payload as it travels inside the program: a ZIP archive
// (stored or deflated entries) that is unpacked into a fresh temporary folder.
//
// The unpacking trusts nothing in the archive: every entry is checked before
// anything is written, and only plain files and folders are made, all inside
// the given folder. Refused, with the entry named:
//   "/etc/x", "\\server\x", "C:x", "a/../../x", "a/./x", "a//x", "a\x"
//   (any backslash), names with characters Windows does not allow
//   (<>:"|?* and control characters), device names ("NUL", "con.txt"),
//   links, devices and pipes, encrypted entries, the same name twice (case
//   ignored), ZIP64 and split archives.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace olvara::setup {

// Unpacks `archive` (the whole ZIP file) into `folder`, which must exist.
// Files get the modification time recorded in the archive when it has one.
// Fails with ValueError "Setup-Payload ist beschaedigt: <reason>" for a broken
// or unsafe archive (nothing written when the entries' names or kinds are to
// blame), with OsError when writing fails. What was written stays: the caller
// owns the folder and removes it.
void unpack_payload_archive(std::string_view archive, const std::filesystem::path& folder);

// The names at the top level of `archive` (the first part of every entry's
// name), each once, sorted: "dist", "quellcode", "release_manifest.json", ...
// without unpacking anything. Fails as unpack_payload_archive does for a
// broken or unsafe archive.
std::vector<std::string> payload_archive_top_level_names(std::string_view archive);

// Why `name` (a ZIP entry name, '/' between folders, a folder ending in '/')
// may not be unpacked, or an empty text when it may.
std::string unsafe_entry_name(std::string_view name);

}  // namespace olvara::setup
