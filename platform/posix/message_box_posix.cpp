// POSIX implementation of platform/message_box.hpp: no message boxes here.
#include "platform/message_box.hpp"

namespace olvara::platform {

bool show_information_box(const std::string& /*title*/, const std::string& /*text*/) {
  return false;
}

}  // namespace olvara::platform
