// Win32 implementation of platform/digest.hpp: SHA-256 through BCrypt, Base64
// as a small function of its own.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <climits>
#include <cstdio>
#include <vector>

#include "core/error.hpp"
#include "platform/digest.hpp"

namespace olvara::platform {
namespace {

// RuntimeError naming the BCrypt call and its NTSTATUS, e.g.
// "SHA-256 kann nicht berechnet werden (BCryptHashData: NTSTATUS 0xC000000D)".
[[noreturn]] void fail(const char* call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  throw RuntimeError(std::string("SHA-256 kann nicht berechnet werden (") + call + ": NTSTATUS " +
                     code + ")");
}

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;  // the hash object's memory, owned by us
  bool finished = false;
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  NTSTATUS status =
      ::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status < 0) fail("BCryptOpenAlgorithmProvider", status);
  DWORD object_size = 0;
  ULONG got = 0;
  status = ::BCryptGetProperty(state_->algorithm, BCRYPT_OBJECT_LENGTH,
                               reinterpret_cast<PUCHAR>(&object_size), sizeof object_size, &got, 0);
  if (status < 0) fail("BCryptGetProperty", status);
  state_->object.resize(object_size);
  status = ::BCryptCreateHash(state_->algorithm, &state_->hash, state_->object.data(),
                              static_cast<ULONG>(state_->object.size()), nullptr, 0, 0);
  if (status < 0) fail("BCryptCreateHash", status);
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  if (state_->finished) throw RuntimeError("SHA-256 ist bereits abgeschlossen");
  // BCryptHashData takes a ULONG length: hash larger inputs in pieces.
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    const ULONG piece = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    const NTSTATUS status = ::BCryptHashData(state_->hash, bytes, piece, 0);
    if (status < 0) fail("BCryptHashData", status);
    bytes += piece;
    size -= piece;
  }
}

Sha256::Digest Sha256::finish() {
  if (state_->finished) throw RuntimeError("SHA-256 ist bereits abgeschlossen");
  state_->finished = true;
  Digest digest{};
  const NTSTATUS status =
      ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (status < 0) fail("BCryptFinishHash", status);
  return digest;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t at = 0;
  const auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(bytes[i]); };
  for (; at + 3 <= bytes.size(); at += 3) {
    const unsigned group = (byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - at;
  if (rest > 0) {
    // One byte left: two digits and "=="; two bytes: three digits and "=".
    const unsigned group = (byte(at) << 16) | (rest == 2 ? byte(at + 1) << 8 : 0u);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace olvara::platform
