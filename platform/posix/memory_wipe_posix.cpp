// POSIX implementation of platform/memory_wipe.hpp.
#include <string.h>

#include "platform/memory_wipe.hpp"

namespace olvara::platform {

void wipe_memory(void* data, std::size_t size) noexcept {
  if (data && size > 0) ::explicit_bzero(data, size);
}

}  // namespace olvara::platform
