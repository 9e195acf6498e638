// SHA-256 and Base64: OpenSSL's libcrypto on POSIX, the system's own BCrypt
// and crypt32 on Windows, so the Windows programs link no OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace olvara::platform {

// Incremental SHA-256: feed the data piece by piece, then take the digest.
//   Sha256 h; h.update("ab", 2); h.update("c", 1); h.finish() -> ba7816bf...15ad
// The constructor and update fail with RuntimeError when the system refuses
// the hash (on Windows with the NTSTATUS code). finish may be called once; a
// second call, or update after it, fails with RuntimeError.
class Sha256 {
 public:
  static constexpr std::size_t DIGEST_SIZE = 32;
  using Digest = std::array<unsigned char, DIGEST_SIZE>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Standard Base64 (alphabet A-Z a-z 0-9 + /) with "=" padding, no line breaks.
//   "" -> "", "f" -> "Zg==", "fo" -> "Zm8=", "foo" -> "Zm9v"
std::string base64_encode(std::string_view bytes);

}  // namespace olvara::platform
