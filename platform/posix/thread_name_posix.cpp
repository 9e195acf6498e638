// pthread implementation of platform/thread_name.hpp.
#include <pthread.h>

#include "platform/thread_name.hpp"

namespace olvara::platform {

void set_current_thread_name(const std::string& name) noexcept {
#if defined(__linux__)
  // The kernel keeps 16 bytes including the terminating zero and refuses longer names.
  std::string shortened = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
#elif defined(__APPLE__)
  pthread_setname_np(name.c_str());
#else
  (void)name;
#endif
}

}  // namespace olvara::platform
