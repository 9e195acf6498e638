// JSON value type of the project: member order is part of every file format.
#pragma once

#include <nlohmann/json.hpp>

namespace olvara {
using Json = nlohmann::ordered_json;
}  // namespace olvara
