// JSON as the tools write it to files: two-blank indentation, every member
// and element on a line of its own, ": " after keys, "[]" and "{}" for empty
// containers, no line break after the last bracket. Ill-formed UTF-8 in texts
// becomes U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace olvara::core {

enum class NonAscii {
  Keep,    // written as UTF-8
  Escape,  // "\u00e4", surrogate pairs beyond U+FFFF, DEL as "\u007f"
};

std::string format_json(const Json& value, NonAscii non_ascii);

// Writes the bytes into a temporary file beside the target ("<path>.tmp"
// unless `temporary` names another), then renames it over the target in one
// step; creates missing folders. Fails with OsError naming the file and the
// system's reason; the old file then stays as it was.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           const std::filesystem::path& temporary = {});

}  // namespace olvara::core
