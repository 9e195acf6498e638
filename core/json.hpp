// JSON value type of the project: member order is part of every file format.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace olvara {
using Json = nlohmann::ordered_json;

// A stored value read as text: a string as it is, null as "", anything else
// in its JSON spelling (42 -> "42").
inline std::string json_as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}
}  // namespace olvara
