// Fuzzes the unpacking of the installer's payload archive: any bytes give
// files below the target folder or a ValueError; never a crash, never a link,
// never an entry outside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "setup/payload_archive.hpp"

namespace fs = std::filesystem;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Made once and removed at exit (kept alive until then on purpose).
const fs::path& work_folder() {
  static const fs::path* folder = [] {
    auto* made = new fs::path(olvara::platform::create_temp_folder("olvara-fuzz-payload-"));
    std::atexit([] { olvara::platform::remove_tree_best_effort(work_folder()); });
    return made;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path target = work_folder() / "ziel";
  fs::create_directories(target);
  try {
    olvara::setup::unpack_payload_archive(
        std::string_view(reinterpret_cast<const char*>(data), size), target);
  } catch (const olvara::ValueError&) {
  }
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    check(!entry.is_symlink());
    check(entry.is_regular_file() || entry.is_directory());
    check(!entry.path().lexically_relative(target).empty());
  }
  // Nothing beside the target folder.
  for (const auto& entry : fs::directory_iterator(work_folder())) check(entry.path() == target);
  olvara::platform::remove_tree(target);
  return 0;
}
