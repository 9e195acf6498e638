// A minimal WebSocket client (RFC 6455, client side, text messages only) for
// the browser's DevTools debugger addresses.
//
// Every DevTools command opens its own connection: _ws_connect, one
// _ws_send_text, _ws_read_text until the answer arrives, close. Nothing is
// kept between commands. Failures of the channel itself are WebSocketError
// with a German message; transport failures (OsError, TimeoutError) pass
// through unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tcp.hpp"

namespace olvara::core {

// One open WebSocket connection over a byte stream. Move-only; the destructor
// closes the stream (no close frame is sent, the transport is just closed).
class WebSocketConnection {
 public:
  explicit WebSocketConnection(std::unique_ptr<platform::Stream> stream);
  WebSocketConnection(WebSocketConnection&&) noexcept = default;
  WebSocketConnection& operator=(WebSocketConnection&&) noexcept = default;
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;
  ~WebSocketConnection();

  // The underlying stream; throws WebSocketError once the connection is closed.
  platform::Stream& stream();
  bool is_open() const noexcept { return stream_ != nullptr; }
  // Closes the transport; safe to call more than once.
  void close() noexcept;

 private:
  std::unique_ptr<platform::Stream> stream_;
};

// --- Frames --------------------------------------------------------------------

inline constexpr std::uint8_t WS_OPCODE_CONTINUATION = 0x0;
inline constexpr std::uint8_t WS_OPCODE_TEXT = 0x1;
inline constexpr std::uint8_t WS_OPCODE_BINARY = 0x2;
inline constexpr std::uint8_t WS_OPCODE_CLOSE = 0x8;
inline constexpr std::uint8_t WS_OPCODE_PING = 0x9;
inline constexpr std::uint8_t WS_OPCODE_PONG = 0xA;

using WsMaskKey = std::array<std::uint8_t, 4>;

// Builds one final, masked client frame:
//   byte 0   0x80 | opcode
//   byte 1   0x80 | L (L <= 125), 0xFE + 16-bit L (L <= 65535), 0xFF + 64-bit L
//   4 bytes  masking key, then the payload XOR key[i % 4].
// encode_client_frame(WS_OPCODE_TEXT, "Hi", {1,2,3,4}) -> 81 82 01 02 03 04 49 6b
std::string encode_client_frame(std::uint8_t opcode, std::string_view payload,
                                const WsMaskKey& mask_key);

// Header of a received frame. Only the low four bits of byte 0 (the opcode)
// are looked at; the final-fragment and reserved bits are ignored.
struct WsFrameHeader {
  std::uint8_t opcode = 0;
  bool masked = false;
  std::uint64_t payload_length = 0;
  WsMaskKey mask_key{};
  std::size_t header_size = 0;  // bytes before the payload
};

// Header size announced by the first two bytes of a frame: 2, plus 2 or 8
// for an extended length, plus 4 for a masking key.
std::size_t ws_header_size(std::uint8_t byte0, std::uint8_t byte1);

// Parses the header at the start of `bytes`; nothing when more bytes are needed.
std::optional<WsFrameHeader> parse_frame_header(std::string_view bytes);

// XORs payload bytes with the masking key (its own inverse).
void apply_ws_mask(std::string& payload, const WsMaskKey& mask_key);

// One complete frame decoded from memory.
struct WsFrame {
  std::uint8_t opcode = 0;
  std::string payload;  // unmasked
  std::size_t frame_size = 0;
};

// Decodes the frame at the start of `bytes`; nothing when the bytes do not
// yet hold the whole frame. Never reads past `bytes`.
std::optional<WsFrame> decode_frame(std::string_view bytes);

// --- Channel operations -----------------------------------------------------------

// Parts of a "ws" address needed for the handshake.
struct WsAddress {
  std::string host;    // lower case; "127.0.0.1" when the address has none
  std::uint16_t port;  // 80 when the address has none
  std::string target;  // path ("/" when empty) and "?query"; the fragment dropped
};

// Parses a debugger address.
//   "ws://127.0.0.1:9222/devtools/page/AB" -> {"127.0.0.1", 9222, "/devtools/page/AB"}
//   "WS://Host?x=1#f"                      -> {"host", 80, "/?x=1"}
// Fails with WebSocketError "Nicht unterstützte WebSocket-URL: {ws_url}" for
// any scheme other than "ws" (also "wss"), and with ValueError for a port
// that is not a number from 0 to 65535.
WsAddress parse_ws_url(const std::string& ws_url);

// Opens a connection and performs the opening handshake. The time-out bounds
// the TCP connect and, afterwards, every single send and receive.
// Fails with WebSocketError "Chrome hat die WebSocket-Verbindung nicht
// akzeptiert." (after closing the socket) when the answer is not status 101.
WebSocketConnection _ws_connect(const std::string& ws_url, double timeout = 5.0);

// Performs the opening handshake on an already connected stream; `host_port`
// is the "Host" header value. Closes the connection before it fails.
void _ws_handshake(WebSocketConnection& connection, const std::string& host_port,
                   const std::string& target);

// Sends `text` as one masked text frame with a fresh masking key.
void _ws_send_text(WebSocketConnection& connection, std::string_view text);

// Reads frames until a text frame arrives and returns its payload as UTF-8
// (ill-formed bytes replaced by U+FFFD). Pings are answered with a masked
// pong carrying the same payload; other non-text frames are skipped.
// A close frame fails with WebSocketError "WebSocket wurde geschlossen.".
std::string _ws_read_text(WebSocketConnection& connection);

// Receives exactly `count` bytes. Fails with WebSocketError
// "WebSocket-Verbindung wurde geschlossen." when the peer ends the stream first.
std::string _read_exact(WebSocketConnection& connection, std::uint64_t count);

}  // namespace olvara::core
