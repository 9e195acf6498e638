// Fuzzes the WebSocket frame reader: arbitrary bytes from the browser's side,
// handed out in short pieces, must end in the channel's own error (never a
// crash, a hang or a huge allocation), and what the reader returns must agree
// with the in-memory decoder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/websocket.hpp"
#include "tests/support/memory_stream.hpp"

using namespace olvara;
using namespace olvara::core;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::optional<WsFrame> first = decode_frame(input);
  if (first) check(first->frame_size <= input.size());

  // Short receives exercise the reader's loops; the piece size varies with the input.
  const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 8;
  auto stream = std::make_unique<test::MemoryStream>(input, piece);
  const test::MemoryStream* raw = stream.get();
  WebSocketConnection connection(std::move(stream));

  std::vector<std::string> texts;
  try {
    for (;;) texts.push_back(_ws_read_text(connection));
  } catch (const WebSocketError&) {
    // Close frame or end of input: the only ways out.
  }
  check(raw->consumed() <= input.size());
  for (const std::string& text : texts) check(text::is_valid_utf8(text));
  if (first && first->opcode == WS_OPCODE_TEXT) {
    check(!texts.empty() && texts.front() == text::decode_utf8_lossy(first->payload));
  }

  // Everything the reader sent back is a complete, masked pong.
  std::string_view sent = raw->sent();
  while (!sent.empty()) {
    const std::optional<WsFrame> pong = decode_frame(sent);
    check(pong.has_value());
    check(pong->opcode == WS_OPCODE_PONG);
    check((static_cast<std::uint8_t>(sent[1]) & 0x80) != 0);
    sent.remove_prefix(pong->frame_size);
  }
  return 0;
}
