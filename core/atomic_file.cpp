/*
 * Writes a file by filling a temporary one and renaming it over the target, and makes and
 * recognises the names such temporary files carry. The two name makers only build a path from the
 * target's name and random bytes; the caller passes it on or writes to it. is_temporary_name has
 * to accept the endings that the makers and the default name produce, so a changed ending must be
 * changed there too.
 */
#include "core/atomic_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::core {
namespace fs = std::filesystem;

void write_file_atomically(const fs::path& path, std::string_view bytes,
                           const fs::path& temporary_path, Durability durability) {
  // A bare file name has no parent folder, so there is nothing to create.
  if (path.has_parent_path()) {
    const std::string reason = platform::try_create_folders(path.parent_path());
    if (!reason.empty()) {
      throw OsError("Ordner " + platform::path_to_utf8(path.parent_path()) +
                    " kann nicht angelegt werden: " + reason);
    }
  }
  fs::path temporary = temporary_path;
  if (temporary.empty()) {
    temporary = path;
    temporary += ".tmp";
  }
  try {
    if (durability == Durability::Synced) {
      platform::write_file_synced(temporary, bytes);
    } else {
      platform::write_file_unsynced(temporary, bytes);
    }
    // Inside the try block, so that a failed rename also removes the temporary file.
    platform::replace_file(temporary, path);
  } catch (const OsError&) {
    // Only a file of ours goes: something else in the way (a folder, a link
    // or junction) stays.
    if (!platform::is_link(temporary) && platform::file_info(temporary).is_file()) {
      platform::remove_file(temporary);
    }
    throw;
  }
}

fs::path unique_temporary_path(const fs::path& path) {
  std::uint32_t random = 0;
  platform::os_random_bytes(&random, sizeof random);
  // Large enough for a 64-bit id: 1 + 20 + 1 + 8 + 4 characters and the final zero make 35.
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%ld-%08x.tmp", platform::current_process_id(),
                static_cast<unsigned>(random));
  fs::path temporary = path;
  temporary += suffix;
  return temporary;
}

namespace {
constexpr std::string_view DOWNLOAD_MARK = ".part-";
constexpr std::size_t DOWNLOAD_RANDOM_BYTES = 6;

// Folds only A to Z in the name, so `ending` must be given in lower case.
bool ends_with_lower(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  name.remove_prefix(name.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    const char c =
        name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != ending[i]) return false;
  }
  return true;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

fs::path download_temporary_path(const fs::path& path) {
  unsigned char random[DOWNLOAD_RANDOM_BYTES];
  platform::os_random_bytes(random, sizeof random);
  char suffix[DOWNLOAD_MARK.size() + 2 * DOWNLOAD_RANDOM_BYTES + 1];
  std::memcpy(suffix, DOWNLOAD_MARK.data(), DOWNLOAD_MARK.size());
  for (std::size_t i = 0; i < DOWNLOAD_RANDOM_BYTES; ++i) {
    // Writes two digits and a zero, which the next round overwrites; the last zero fills the final
    // byte of 6 + 12 + 1 = 19 and is left out below.
    std::snprintf(suffix + DOWNLOAD_MARK.size() + 2 * i, 3, "%02x", random[i]);
  }
  fs::path temporary = path;
  temporary += std::string_view(suffix, sizeof suffix - 1);
  return temporary;
}

bool is_temporary_name(std::string_view name) {
  if (ends_with_lower(name, ".tmp")) return true;
  // Counts hex digits from the end. The "-" of the mark is none, so the count stops there:
  // "a.gz.part-3f" gives 2 and leaves "a.gz.part-".
  std::size_t digits = 0;
  while (digits < name.size() && is_hex_digit(name[name.size() - 1 - digits])) ++digits;
  return digits > 0 && ends_with_lower(name.substr(0, name.size() - digits), DOWNLOAD_MARK);
}

}  // namespace olvara::core
