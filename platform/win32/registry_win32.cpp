// Win32 implementation of platform/registry.hpp (HKEY_CURRENT_USER).
#include <windows.h>

#include "platform/registry.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

using win32::to_wide;
using win32::windows_error;

// Owns one open key and closes it on every way out, including a throw. Not copyable, because two
// copies would close the same key twice.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_) ::RegCloseKey(key_);
  }
  // For the API to store the opened key in. Use it only while no key is held: a key already there
  // would be overwritten and never closed.
  HKEY* out() noexcept { return &key_; }
  HKEY get() const noexcept { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

// Opens the key or creates it, missing parents included, then writes the value, replacing one of
// the same name. If the second step fails, a key just created stays behind.
void set_user_registry_string(const std::string& key, const std::string& name,
                              const std::string& value) {
  std::wstring wide_key = to_wide(key);
  RegistryKey handle;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, handle.out(), nullptr);
  // Registry functions return their error code directly, so the status goes into the exception
  // rather than GetLastError().
  if (status != ERROR_SUCCESS) {
    throw windows_error("Registrierungsschluessel HKCU\\" + key + " nicht anlegbar",
                        static_cast<DWORD>(status));
  }
  std::wstring wide_name = to_wide(name);
  std::wstring wide_value = to_wide(value);
  // REG_SZ data carries its terminating zero.
  auto bytes = static_cast<DWORD>((wide_value.size() + 1) * sizeof(wchar_t));
  // The length is in bytes, not characters: "abc" is (3 + 1) * 2 = 8.
  status = ::RegSetValueExW(handle.get(), wide_name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(wide_value.c_str()), bytes);
  if (status != ERROR_SUCCESS) {
    throw windows_error("Registrierungswert HKCU\\" + key + "\\" + name + " nicht schreibbar",
                        static_cast<DWORD>(status));
  }
}

// Asks for the size first, then reads into a buffer of that size. A missing key, a missing value
// and a value of a type the filter refuses all give nullopt; other errors throw.
std::optional<std::string> user_registry_string(const std::string& key, const std::string& name) {
  std::wstring wide_key = to_wide(key);
  std::wstring wide_name = to_wide(name);
  for (;;) {
    DWORD bytes = 0;
    LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), wide_name.c_str(),
                                    RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) return std::nullopt;
    if (status != ERROR_SUCCESS) {
      throw windows_error("Registrierungswert HKCU\\" + key + "\\" + name + " nicht lesbar",
                          static_cast<DWORD>(status));
    }
    // One character more than reported: 8 bytes give 4 + 1 = 5 characters, so the second call is
    // offered 10 bytes.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = ::RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), wide_name.c_str(), RRF_RT_REG_SZ,
                            nullptr, value.data(), &bytes);
    if (status == ERROR_MORE_DATA) continue;  // changed in between: ask again
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) return std::nullopt;
    if (status != ERROR_SUCCESS) {
      throw windows_error("Registrierungswert HKCU\\" + key + "\\" + name + " nicht lesbar",
                          static_cast<DWORD>(status));
    }
    // Drops the terminating zero and the spare characters, which would otherwise become part of
    // the returned string.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return win32::from_wide(value);
  }
}

// Only "not found" means false. A key that exists but may not be opened throws, so a caller can't
// mistake it for an absent one.
bool user_registry_key_exists(const std::string& key) {
  std::wstring wide_key = to_wide(key);
  RegistryKey handle;
  LSTATUS status =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, KEY_QUERY_VALUE, handle.out());
  if (status == ERROR_SUCCESS) return true;
  if (status == ERROR_FILE_NOT_FOUND) return false;
  throw windows_error("Registrierungsschluessel HKCU\\" + key + " nicht lesbar",
                      static_cast<DWORD>(status));
}

// Removes the key with all its values and subkeys. False means that there was no such key, so
// deleting twice is no error.
bool delete_user_registry_key(const std::string& key) {
  std::wstring wide_key = to_wide(key);
  LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, wide_key.c_str());
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) {
    throw windows_error("Registrierungsschluessel HKCU\\" + key + " nicht loeschbar",
                        static_cast<DWORD>(status));
  }
  return true;
}

}  // namespace olvara::platform
