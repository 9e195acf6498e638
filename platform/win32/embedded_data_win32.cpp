// Win32 implementation of platform/embedded_data.hpp: RCDATA resources of the
// program's own module.
#include <windows.h>

#include "platform/embedded_data.hpp"

namespace olvara::platform {

std::optional<std::string_view> embedded_data(int id) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA);
  if (!resource) return std::nullopt;
  DWORD size = ::SizeofResource(module, resource);
  HGLOBAL loaded = ::LoadResource(module, resource);
  if (!loaded) return std::nullopt;
  // Resources of the program's image stay mapped as long as it runs.
  const void* bytes = ::LockResource(loaded);
  if (!bytes) return std::nullopt;
  return std::string_view(static_cast<const char*>(bytes), size);
}

}  // namespace olvara::platform
