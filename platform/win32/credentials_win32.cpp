// Win32 implementation of platform/credentials.hpp with the data-protection
// API of crypt32 (CryptProtectData / CryptUnprotectData).
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include "platform/credentials.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

// A blob that points at the bytes of `data` (the API only reads input blobs).
DATA_BLOB input_blob(std::string_view data) {
  if (data.size() > MAXDWORD) throw ValueError("Daten sind zu gross zum Verschluesseln");
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(data.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
  return blob;
}

// Copies an output blob that the API allocated, wipes it and releases it with
// LocalFree.
std::string take_output(DATA_BLOB& blob) {
  std::string bytes;
  if (blob.pbData) {
    bytes.assign(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
    blob.pbData = nullptr;
  }
  return bytes;
}

}  // namespace

std::string protect_for_current_user(std::string_view data, std::string_view description,
                                     std::string_view entropy) {
  DATA_BLOB in = input_blob(data);
  DATA_BLOB extra = input_blob(entropy);
  DATA_BLOB out{0, nullptr};
  const std::wstring wide_description = win32::to_wide(description);
  if (!::CryptProtectData(&in, wide_description.c_str(), &extra, nullptr, nullptr, 0, &out)) {
    throw win32::windows_error("CryptProtectData", ::GetLastError());
  }
  return take_output(out);
}

std::string unprotect_for_current_user(std::string_view data, std::string_view entropy) {
  DATA_BLOB in = input_blob(data);
  DATA_BLOB extra = input_blob(entropy);
  DATA_BLOB out{0, nullptr};
  if (!::CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, 0, &out)) {
    throw win32::windows_error("CryptUnprotectData", ::GetLastError());
  }
  return take_output(out);
}

}  // namespace olvara::platform
