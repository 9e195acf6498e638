// An in-memory platform::Stream: receives come from a fixed input, sends are
// collected. Lets framing code run without a socket (unit tests, fuzzing,
// benchmarks).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/tcp.hpp"

namespace olvara::test {

class MemoryStream final : public platform::Stream {
 public:
  // `max_piece` limits how many bytes one receive hands out, to exercise
  // readers that must loop over short receives.
  explicit MemoryStream(std::string input, std::size_t max_piece = 0)
      : input_(std::move(input)), max_piece_(max_piece) {}

  void send_all(std::string_view bytes) override {
    if (closed_) throw OsError("Verbindung ist geschlossen");
    sent_.append(bytes);
  }

  // Returns 0 (end of stream) once the input is used up.
  std::size_t receive(char* buffer, std::size_t max) override {
    if (closed_) throw OsError("Verbindung ist geschlossen");
    std::size_t n = std::min(max, input_.size() - position_);
    if (max_piece_ > 0) n = std::min(n, max_piece_);
    std::memcpy(buffer, input_.data() + position_, n);
    position_ += n;
    return n;
  }

  void close() noexcept override { closed_ = true; }

  const std::string& sent() const { return sent_; }
  bool closed() const { return closed_; }
  std::size_t consumed() const { return position_; }

 private:
  std::string input_;
  std::size_t max_piece_ = 0;
  std::size_t position_ = 0;
  std::string sent_;
  bool closed_ = false;
};

}  // namespace olvara::test
