// POSIX implementation of platform/embedded_data.hpp: programs here carry no
// data resources.
#include "platform/embedded_data.hpp"

namespace olvara::platform {

std::optional<std::string_view> embedded_data(int /*id*/) { return std::nullopt; }

}  // namespace olvara::platform
