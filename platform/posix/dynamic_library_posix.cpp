// dlopen implementation of platform/dynamic_library.hpp.
#include <dlfcn.h>

#include "core/error.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/system.hpp"

namespace olvara::platform {
namespace {

// dlerror()'s text, which names the file already; a fallback when it has none.
std::string last_dl_error(const std::string& fallback) {
  const char* text = ::dlerror();
  return text && *text ? std::string(text) : fallback;
}

}  // namespace

std::string module_file_name(std::string_view stem) { return std::string(stem) + ".so"; }

DynamicLibrary::DynamicLibrary(const std::filesystem::path& file) : file_(file) {
  const std::string name = path_to_utf8(file_);
  // A bare name would be searched for along the library path; an absolute
  // one is taken as it is.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file_, ec);
  ::dlerror();
  handle_ = ::dlopen(path_to_utf8(ec ? file_ : absolute).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw OsError(last_dl_error(name + ": Modul kann nicht geladen werden"));
}

void DynamicLibrary::close() noexcept {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

void* DynamicLibrary::function(const char* name) const {
  if (!handle_) throw OsError(path_to_utf8(file_) + ": Modul ist nicht geladen");
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) {
    throw OsError(path_to_utf8(file_) + ": Funktion " + name +
                  " fehlt: " + last_dl_error("nicht exportiert"));
  }
  return address;
}

}  // namespace olvara::platform
