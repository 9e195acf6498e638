// POSIX implementation of platform/credentials.hpp: there is no per-user data
// protection service to rely on, so protecting and unprotecting fail.
#include "core/error.hpp"
#include "platform/credentials.hpp"

namespace olvara::platform {
namespace {

[[noreturn]] void not_supported() {
  throw RuntimeError("Verschluesselte Zugangsdaten werden derzeit nur unter Windows unterstuetzt.");
}

}  // namespace

std::string protect_for_current_user(std::string_view, std::string_view, std::string_view) {
  not_supported();
}

std::string unprotect_for_current_user(std::string_view, std::string_view) { not_supported(); }

}  // namespace olvara::platform
