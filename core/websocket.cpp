// WebSocket client framing and handshake; see websocket.hpp.
#include "core/websocket.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/digest.hpp"
#include "platform/system.hpp"

namespace olvara::core {
namespace {

// Largest piece requested from the stream at once while reading a payload.
// Reading in pieces keeps a bogus 64-bit length from allocating memory that
// never gets filled: the buffer only grows with bytes that really arrived.
constexpr std::size_t READ_PIECE = 64 * 1024;
// Piece size while reading the handshake answer.
constexpr std::size_t HANDSHAKE_PIECE = 4096;

// Each outgoing frame gets its own key from the system's random source, because the WebSocket
// protocol wants client masks that cannot be predicted and are not reused.
WsMaskKey fresh_mask_key() {
  WsMaskKey key{};
  platform::os_random_bytes(key.data(), key.size());
  return key;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F become where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void throw_unsupported(const std::string& ws_url) {
  throw WebSocketError("Nicht unterstützte WebSocket-URL: " + ws_url);
}

}  // namespace

// --- Connection ------------------------------------------------------------------

WebSocketConnection::WebSocketConnection(std::unique_ptr<platform::Stream> stream)
    : stream_(std::move(stream)) {}

WebSocketConnection::~WebSocketConnection() { close(); }

// Sending and receiving both get the stream here, so using a closed connection ends in a
// WebSocketError instead of a null dereference.
platform::Stream& WebSocketConnection::stream() {
  if (!stream_) throw WebSocketError("WebSocket-Verbindung wurde geschlossen.");
  return *stream_;
}

// Can be called repeatedly: the first call drops the stream, later ones find none and do nothing.
// The destructor therefore needs no check for an earlier close.
void WebSocketConnection::close() noexcept {
  if (stream_) {
    stream_->close();
    stream_.reset();
  }
}

// --- Frames ----------------------------------------------------------------------

std::string encode_client_frame(std::uint8_t opcode, std::string_view payload,
                                const WsMaskKey& mask_key) {
  // The length takes the shortest of three forms: up to 125 in the second byte itself, up to 65535
  // in two further bytes, otherwise in eight, high byte first. A payload of 300 bytes gives 0xFE
  // 0x01 0x2C.
  const std::uint64_t length = payload.size();
  std::string frame;
  frame.reserve(2 + 8 + 4 + payload.size());
  // The high bit marks the frame as final, so a message always goes out as one frame; the low four
  // bits carry the opcode.
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  if (length <= 125) {
    // 0x80 is the mask bit, which a client must set on each frame. 0xFE and 0xFF below are the
    // same bit combined with the length codes 126 and 127.
    frame.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    frame.push_back(static_cast<char>(0xFE));
    frame.push_back(static_cast<char>((length >> 8) & 0xFF));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0xFF));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
  }
  // The key precedes the payload in clear, as the receiver needs it to undo the XOR. Only bytes
  // from start onwards are masked, with the key index counted from the payload's first byte.
  frame.append(reinterpret_cast<const char*>(mask_key.data()), mask_key.size());
  const std::size_t start = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame[start + i] =
        static_cast<char>(static_cast<std::uint8_t>(frame[start + i]) ^ mask_key[i & 3]);
  }
  return frame;
}

// Gives the full header size from the first two bytes alone, so a reader knows how much more to
// fetch before parsing. With byte1 = 0xFE it is 2 + 2 + 4 = 8; the largest result is 14.
std::size_t ws_header_size(std::uint8_t /*byte0*/, std::uint8_t byte1) {
  std::size_t size = 2;
  const std::uint8_t code = byte1 & 0x7F;
  if (code == 126) size += 2;
  if (code == 127) size += 8;
  if (byte1 & 0x80) size += 4;
  return size;
}

// An empty result means that the header has not fully arrived, not that it is malformed. The
// payload need not be present; decode_frame checks that separately.
std::optional<WsFrameHeader> parse_frame_header(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  WsFrameHeader header;
  header.header_size = ws_header_size(byte(0), byte(1));
  if (bytes.size() < header.header_size) return std::nullopt;
  header.opcode = byte(0) & 0x0F;
  header.masked = (byte(1) & 0x80) != 0;
  const std::uint8_t code = byte(1) & 0x7F;
  std::size_t pos = 2;
  if (code < 126) {
    header.payload_length = code;
  } else {
    const std::size_t width = code == 126 ? 2 : 8;
    std::uint64_t length = 0;
    // Builds the length from the high byte down: 0x01 0x2C becomes (1 << 8) | 44 = 300.
    for (std::size_t i = 0; i < width; ++i) length = (length << 8) | byte(pos + i);
    header.payload_length = length;
    pos += width;
  }
  if (header.masked) {
    // pos now stands behind any extended length, where the four key bytes begin.
    for (std::size_t i = 0; i < 4; ++i) header.mask_key[i] = byte(pos + i);
  }
  return header;
}

// XOR with the same key is its own inverse, so this both masks and unmasks, in place.
void apply_ws_mask(std::string& payload, const WsMaskKey& mask_key) {
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask_key[i & 3]);
  }
}

std::optional<WsFrame> decode_frame(std::string_view bytes) {
  auto header = parse_frame_header(bytes);
  if (!header) return std::nullopt;
  // Cannot wrap below zero, because parse_frame_header only succeeds when the whole header is in
  // bytes.
  const std::uint64_t available = bytes.size() - header->header_size;
  // Compared in 64 bits before the length is narrowed to size_t, so a huge announced length counts
  // as an incomplete frame rather than being truncated.
  if (header->payload_length > available) return std::nullopt;
  const auto length = static_cast<std::size_t>(header->payload_length);
  WsFrame frame;
  frame.opcode = header->opcode;
  frame.payload.assign(bytes.substr(header->header_size, length));
  if (header->masked) apply_ws_mask(frame.payload, header->mask_key);
  // Counts header and payload together; bytes beyond it belong to whatever follows this frame.
  frame.frame_size = header->header_size + length;
  return frame;
}

// --- Addresses -------------------------------------------------------------------

WsAddress parse_ws_url(const std::string& ws_url) {
  // Scheme: letters, digits, "+", "-", "." up to the first colon, starting
  // with a letter; compared without regard to letter case.
  std::string_view rest = ws_url;
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(rest[0]))) {
    throw_unsupported(ws_url);
  }
  for (char c : rest.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      throw_unsupported(ws_url);
    }
  }
  // Only plain "ws" is accepted, in any letter case; "wss" is refused like every other scheme.
  if (ascii_lower(rest.substr(0, colon)) != "ws") throw_unsupported(ws_url);
  rest.remove_prefix(colon + 1);

  // Authority, then path, query and fragment.
  std::string_view authority;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // The fragment goes before the query is looked for, so a "?" behind "#" is not taken for the
  // start of a query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  std::string_view path = rest;
  std::string_view query;
  bool has_query = false;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
    has_query = true;
  }

  // Host and port; user information before "@" is not part of the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // The search ran from the right, so with several "@" the host starts after the last one.
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port_text;
  // An IPv6 host contains colons itself, so the port may only be looked for after the closing
  // bracket: "[::1]:9222" gives host "::1" and port "9222".
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    host =
        authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (close != std::string_view::npos) {
      std::string_view after = authority.substr(close + 1);
      if (after.starts_with(":")) port_text = after.substr(1);
    }
  } else if (const std::size_t c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port_text = authority.substr(c + 1);
  }

  WsAddress address;
  address.host = host.empty() ? std::string("127.0.0.1") : ascii_lower(host);
  address.port = 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The end check rejects trailing characters such as "80x". Numbers too large for unsigned are
    // reported through ec, and those from 65536 up by the range test.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) {
      throw ValueError("Ungültiger Port in WebSocket-URL: " + ws_url);
    }
    address.port = static_cast<std::uint16_t>(value);
  }
  address.target = path.empty() ? std::string("/") : std::string(path);
  if (has_query) {
    address.target += '?';
    address.target += query;
  }
  return address;
}

// --- Channel operations ------------------------------------------------------------

WebSocketConnection _ws_connect(const std::string& ws_url, double timeout) {
  const WsAddress address = parse_ws_url(ws_url);
  auto tcp = std::make_unique<platform::TcpConnection>(
      platform::TcpConnection::connect(address.host, address.port, platform::Seconds(timeout)));
  // From here the connection owns the socket, so a handshake that throws still closes it through
  // the destructor.
  WebSocketConnection connection(std::move(tcp));
  // An IPv6 literal needs its brackets back in the Host header.
  const std::string host =
      address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  _ws_handshake(connection, host + ":" + std::to_string(address.port), address.target);
  return connection;
}

void _ws_handshake(WebSocketConnection& connection, const std::string& host_port,
                   const std::string& target) {
  // The key header is 16 random bytes in Base64, as the protocol prescribes, and is new for each
  // handshake.
  std::string nonce(16, '\0');
  platform::os_random_bytes(nonce.data(), nonce.size());
  // No Origin header: the browser refuses WebSocket clients that announce a web origin.
  std::string request;
  request += "GET " + target + " HTTP/1.1\r\n";
  request += "Host: " + host_port + "\r\n";
  request += "Upgrade: websocket\r\n";
  request += "Connection: Upgrade\r\n";
  request += "Sec-WebSocket-Key: " + platform::base64_encode(nonce) + "\r\n";
  request += "Sec-WebSocket-Version: 13\r\n";
  request += "\r\n";
  platform::Stream& stream = connection.stream();
  stream.send_all(request);

  std::string answer;
  char piece[HANDSHAKE_PIECE];
  // The whole answer is searched again after each piece, since the empty line can be split between
  // two receives. If the peer closes first, the loop ends and the status check judges what has
  // arrived.
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const std::size_t n = stream.receive(piece, sizeof piece);
    if (n == 0) break;
    answer.append(piece, n);
  }
  // Only the status line counts; anything after the empty line is dropped.
  const std::string_view status_line = std::string_view(answer).substr(0, answer.find("\r\n"));
  // The surrounding spaces make 101 match as a separate field, as in "HTTP/1.1 101 Switching
  // Protocols". An empty answer fails here too.
  if (status_line.find(" 101 ") == std::string_view::npos) {
    connection.close();
    throw WebSocketError("Chrome hat die WebSocket-Verbindung nicht akzeptiert.");
  }
}

void _ws_send_text(WebSocketConnection& connection, std::string_view text) {
  connection.stream().send_all(encode_client_frame(WS_OPCODE_TEXT, text, fresh_mask_key()));
}

// Returns exactly count bytes or throws; a partial read is discarded when the stream ends. A count
// of 100000 asks for at most 65536 bytes first, then for what is still missing.
std::string _read_exact(WebSocketConnection& connection, std::uint64_t count) {
  platform::Stream& stream = connection.stream();
  std::string out;
  while (out.size() < count) {
    const std::size_t missing =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - out.size(), READ_PIECE));
    const std::size_t before = out.size();
    out.resize(before + missing);
    const std::size_t n = stream.receive(out.data() + before, missing);
    // Cuts the buffer back to what was received, so the next round appends directly behind real
    // data.
    out.resize(before + n);
    if (n == 0) throw WebSocketError("WebSocket-Verbindung wurde geschlossen.");
  }
  return out;
}

// Blocks until a text frame arrives, handling other frames on the way. Pings are answered only
// here, so none gets a pong while nobody is reading.
std::string _ws_read_text(WebSocketConnection& connection) {
  for (;;) {
    std::string head = _read_exact(connection, 2);
    const std::size_t header_size =
        ws_header_size(static_cast<std::uint8_t>(head[0]), static_cast<std::uint8_t>(head[1]));
    if (header_size > 2) head += _read_exact(connection, header_size - 2);
    // The optional is always filled: head holds exactly the header_size bytes that
    // parse_frame_header works out again from the same two bytes.
    const WsFrameHeader header = *parse_frame_header(head);
    std::string payload;
    // The payload is read for every opcode, even those skipped below, because the next header
    // starts right behind it.
    if (header.payload_length > 0) payload = _read_exact(connection, header.payload_length);
    if (header.masked) apply_ws_mask(payload, header.mask_key);

    switch (header.opcode) {
      case WS_OPCODE_TEXT:
        return text::decode_utf8_lossy(payload);
      case WS_OPCODE_CLOSE:
        throw WebSocketError("WebSocket wurde geschlossen.");
      case WS_OPCODE_PING:
        // A pong must return the ping's payload, so the unmasked bytes are sent back under a new
        // key.
        connection.stream().send_all(
            encode_client_frame(WS_OPCODE_PONG, payload, fresh_mask_key()));
        break;
      default:
        break;  // continuation, binary, pong and reserved opcodes are skipped
    }
  }
}

}  // namespace olvara::core
