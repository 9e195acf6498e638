// Names of threads, as debuggers and process viewers show them.
#pragma once

#include <string>

namespace olvara::platform {

// Gives the calling thread a name. Systems that limit the length get the
// longest prefix they take (Linux: 15 bytes, "olvara-failure-capture" ->
// "olvara-failure-"). Where threads cannot be named nothing happens; never fails.
void set_current_thread_name(const std::string& name) noexcept;

}  // namespace olvara::platform
