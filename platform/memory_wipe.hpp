// Wiping secrets (a password, the text that carries it) from memory before
// the memory is given back, with writes that the compiler may not leave out
// although nothing reads the bytes afterwards: SecureZeroMemory on Windows,
// explicit_bzero elsewhere.
#pragma once

#include <cstddef>
#include <string>

namespace olvara::platform {

// Overwrites `size` bytes at `data` with zeros; nothing for size 0.
void wipe_memory(void* data, std::size_t size) noexcept;

// Overwrites the whole buffer of `text` with zeros and leaves `text` empty,
// its buffer kept. The whole buffer, not only the first size() bytes: bytes
// beyond the size stay behind when a text was shortened or moved away (a
// short text lives inside the string object, and moving it copies the bytes
// and leaves them in the source).
//   "geheim" with capacity 15 -> "" with 15 zero bytes before the terminator
template <typename Char>
inline void wipe(std::basic_string<Char>& text) noexcept {
  // Growing to the capacity never reallocates and makes every byte of the
  // buffer part of the text.
  text.resize(text.capacity());
  wipe_memory(text.data(), text.size() * sizeof(Char));
  text.clear();
}

// Appends `c` to a text that may hold a secret (a line typed at a prompt)
// without leaving copies behind: a full buffer is replaced by one twice as
// large, the old one wiped before it is given back (push_back alone would
// hand it back as it is). The first buffer holds 128 characters, so the text
// never lives inside the string object, where a move would copy it.
template <typename Char>
void append_secret(std::basic_string<Char>& text, Char c) {
  if (text.size() == text.capacity() || text.capacity() < 128) {
    std::basic_string<Char> larger;
    larger.reserve(text.capacity() < 128 ? 128 : 2 * text.capacity());
    larger.append(text);
    wipe(text);
    text.swap(larger);
  }
  text.push_back(c);
}

// Wipes a text when the scope that holds it ends, also through an exception:
//   std::string payload = ...;
//   WipeOnExit wipe_payload(payload);
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) noexcept : text_(text) {}
  ~WipeOnExit() { wipe(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

}  // namespace olvara::platform
