// JSON as the tools write it to files: two-blank indentation, every member
// and element on a line of its own, ": " after keys, "[]" and "{}" for empty
// containers, no line break after the last bracket. Ill-formed UTF-8 in texts
// becomes U+FFFD. Files are written with core/atomic_file.hpp.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace olvara::core {

enum class NonAscii {
  Keep,    // written as UTF-8
  Escape,  // "\u00e4", surrogate pairs beyond U+FFFF, DEL as "\u007f"
};

std::string format_json(const Json& value, NonAscii non_ascii);

}  // namespace olvara::core
