#include "core/atomic_file.hpp"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::core {
namespace fs = std::filesystem;

void write_file_atomically(const fs::path& path, std::string_view bytes,
                           const fs::path& temporary_path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      throw OsError("Ordner " + platform::path_to_utf8(path.parent_path()) +
                    " kann nicht angelegt werden: " + ec.message());
    }
  }
  fs::path temporary = temporary_path;
  if (temporary.empty()) {
    temporary = path;
    temporary += ".tmp";
  }
  try {
    platform::write_file_synced(temporary, bytes);
    platform::replace_file(temporary, path);
  } catch (const OsError&) {
    // Only a file of ours goes: something else in the way (a folder, a link
    // or junction, which Windows' std::filesystem does not tell) stays.
    std::error_code ignored;
    if (!platform::is_link(temporary) && fs::is_regular_file(temporary, ignored)) {
      fs::remove(temporary, ignored);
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
