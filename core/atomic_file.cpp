#include "core/atomic_file.hpp"

#include <cstdint>
#include <cstdio>

#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::core {
namespace fs = std::filesystem;

void write_file_atomically(const fs::path& path, std::string_view bytes,
                           const fs::path& temporary_path, Durability durability) {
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
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%ld-%08x.tmp", platform::current_process_id(),
                static_cast<unsigned>(random));
  fs::path temporary = path;
  temporary += suffix;
  return temporary;
}

}  // namespace olvara::core
