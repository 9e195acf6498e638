// Fuzzes the archive import: the input's first byte picks the file name
// (and so the way it is unpacked when its content is no ZIP or TAR), the rest
// is the file's content. The file is imported into a fresh archive inside a
// sandbox folder. Whatever the bytes, the import answers or fails with one of
// the system's errors, and afterwards the sandbox holds nothing but the input
// file and plain files and folders below the archive root: no link, nothing
// outside. Deep parents inside the sandbox catch names that climb out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/archive.hpp"
#include "core/error.hpp"
#include "platform/file_tree.hpp"

using namespace olvara;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view NAMES[] = {
    "access.log.zip", "logs.tar",   "logs.tgz",   "access.log.gz", "logs.tar.gz", "logs.tar.bz2",
    "logs.tar.xz",    "access.log", "report.csv", "x.zip.gz",      "con.log.gz",  "..gz"};

void check(bool condition, const char* what, const fs::path& path = {}) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_archive_import: %s: %s\n", what, path.string().c_str());
  __builtin_trap();
}

struct Sandbox {
  fs::path top;    // everything the target writes is below this folder
  fs::path input;  // folder of the input file
  fs::path root;   // archive root, six folders deep
  Sandbox() {
    top = platform::create_temp_folder("olvara-fuzz-archive-");
    input = top / "in";
    root = top / "a" / "b" / "c" / "d" / "e" / "root";
    fs::create_directories(input);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

// True when `path` is `folder` or lies below it (both without links).
bool is_below(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sandbox box;
  if (size == 0) return 0;
  const std::string_view name = NAMES[data[0] % std::size(NAMES)];
  const fs::path file = box.input / fs::path(std::string(name));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    check(static_cast<bool>(out), "input not written", file);
  }

  try {
    core::LogArchive archive(box.root, "Fuzz");
    const core::ImportResult result = archive.import_file(file);
    check(result.status == core::STATUS_IMPORTED, "unexpected status", file);
    check(result.copied_to && is_below(*result.copied_to, archive.imported_dir), "copy outside",
          *result.copied_to);
    if (result.extracted_to) {
      check(is_below(*result.extracted_to, archive.extracted_dir), "unpacked outside",
            *result.extracted_to);
    }
  } catch (const Error&) {
    // Damaged and unsafe archives fail with the system's errors; that is fine.
  }

  // Nothing but plain files and folders, and only the input and the archive.
  const fs::path package_dir = box.root / "pakete" / "Fuzz";
  for (auto it = fs::recursive_directory_iterator(box.top); it != fs::end(it); ++it) {
    const fs::path& path = it->path();
    const fs::file_status status = it->symlink_status();
    check(fs::is_regular_file(status) || fs::is_directory(status), "not a plain file", path);
    if (fs::is_directory(status)) {
      check(is_below(box.root, path) || is_below(path, box.root) || path == box.input,
            "folder outside the archive", path);
    } else {
      check(path == file || is_below(path, package_dir), "file outside the archive", path);
    }
  }

  std::error_code ec;
  fs::remove_all(box.root, ec);
  fs::remove(file, ec);
  return 0;
}
