// Data carried inside the running program's own file.
#pragma once

#include <optional>
#include <string_view>

namespace olvara::platform {

// The bytes of the program's data resource (RCDATA) with the number `id`,
// valid as long as the program runs; nothing when it carries none. Always
// nothing outside Windows.
std::optional<std::string_view> embedded_data(int id);

}  // namespace olvara::platform
