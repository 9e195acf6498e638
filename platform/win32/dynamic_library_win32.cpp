// LoadLibraryExW implementation of platform/dynamic_library.hpp.
#include <windows.h>

#include "platform/dynamic_library.hpp"
#include "platform/system.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {

std::string module_file_name(std::string_view stem) { return std::string(stem) + ".dll"; }

DynamicLibrary::DynamicLibrary(const std::filesystem::path& file) : file_(file) {
  // An absolute path: a relative one would be resolved against the current
  // folder, which whoever started the program chose.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file_, ec);
  // The module's own folder for the libraries it needs (the window toolkit's
  // DLLs lie beside it), then the system folders; never the current folder
  // or PATH.
  const DWORD search = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  handle_ =
      reinterpret_cast<void*>(::LoadLibraryExW((ec ? file_ : absolute).c_str(), nullptr, search));
  if (!handle_) throw win32::windows_error(path_to_utf8(file_), ::GetLastError());
}

void DynamicLibrary::close() noexcept {
  if (handle_) ::FreeLibrary(reinterpret_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

void* DynamicLibrary::function(const char* name) const {
  if (!handle_) throw OsError(path_to_utf8(file_) + ": Modul ist nicht geladen");
  FARPROC address = ::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name);
  if (!address) {
    throw win32::windows_error(path_to_utf8(file_) + ": Funktion " + name + " fehlt",
                               ::GetLastError());
  }
  return reinterpret_cast<void*>(address);
}

}  // namespace olvara::platform
