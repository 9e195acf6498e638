// Modules (shared libraries, DLLs) that a program loads while it runs, so
// that their code, and the libraries they need, are mapped only when used.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace olvara::platform {

// The file name of the module `stem` on this system:
//   "OlvaraCredentialPrompt" -> "OlvaraCredentialPrompt.dll" on Windows,
//                               "OlvaraCredentialPrompt.so" elsewhere.
std::string module_file_name(std::string_view stem);

// One loaded module; unloaded again when the object goes away.
class DynamicLibrary {
 public:
  // Loads the module from exactly this file (a relative path counts from the
  // current folder); no search path is tried for it. The libraries that the module needs are looked
  // for in its own folder first on Windows (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR), then where the
  // system looks. Fails with OsError "<file>: <system's reason>".
  explicit DynamicLibrary(const std::filesystem::path& file);
  DynamicLibrary(DynamicLibrary&& other) noexcept
      : file_(std::move(other.file_)), handle_(std::exchange(other.handle_, nullptr)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
      close();
      file_ = std::move(other.file_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary() { close(); }

  // The address of the exported function `name`. Fails with OsError
  // "<file>: Funktion <name> fehlt: <system's reason>".
  void* function(const char* name) const;

  // The same, as a pointer of the function's own type.
  template <class Function>
  Function function_as(const char* name) const {
    return reinterpret_cast<Function>(function(name));
  }

  const std::filesystem::path& file() const { return file_; }

 private:
  void close() noexcept;

  std::filesystem::path file_;
  void* handle_ = nullptr;
};

}  // namespace olvara::platform
