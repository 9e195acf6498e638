// POSIX implementation of platform/digest.hpp: OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <algorithm>

#include "core/error.hpp"
#include "platform/digest.hpp"

namespace olvara::platform {

// Computes SHA-256 over data that arrives in pieces and encodes bytes as Base64, both through
// libcrypto. The constructor readies a context owned by State, update feeds it, and finish takes
// the digest out once, after which both throw. The Base64 encoder shares none of this state.
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool finished = false;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw RuntimeError("SHA-256 kann nicht berechnet werden");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  if (state_->finished) throw RuntimeError("SHA-256 ist bereits abgeschlossen");
  if (EVP_DigestUpdate(state_->context, data, size) != 1) {
    throw RuntimeError("SHA-256 kann nicht berechnet werden");
  }
}

Sha256::Digest Sha256::finish() {
  if (state_->finished) throw RuntimeError("SHA-256 ist bereits abgeschlossen");
  // Set before the final call, so that a finish that fails ends the object as well.
  state_->finished = true;
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != DIGEST_SIZE) {
    throw RuntimeError("SHA-256 kann nicht berechnet werden");
  }
  return digest;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (out.empty()) return out;
  // EVP_EncodeBlock takes an int length: encode in pieces of whole 3-byte groups.
  constexpr std::size_t piece = 3 * (1u << 28);
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    // The count returned leaves out the NUL that EVP_EncodeBlock adds; the next piece overwrites
    // it.
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written),
        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

}  // namespace olvara::platform
