// The WebSocket client against a peer written here on a real loopback socket.
// The peer parses the client's bytes with its own code, so a fault in the
// client's framing cannot hide behind the same fault in a shared decoder.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/websocket.hpp"
#include "platform/tcp.hpp"
#include "tests/support/memory_stream.hpp"

using namespace olvara;
using namespace olvara::core;
using platform::Seconds;
using platform::TcpConnection;
using platform::TcpListener;

namespace {

// --- Peer side --------------------------------------------------------------------

std::string read_n(TcpConnection& c, std::size_t n) {
  // With n == 0 the loop is skipped and the empty string returned without touching the socket,
  // which is what an empty frame payload needs: there is no byte to wait for.
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // A receive may deliver fewer bytes than asked for, so the loop appends until n are there. It
    // never asks for more than the rest, so bytes of the next frame stay in the socket for the
    // next call.
    std::size_t r = c.receive(out.data() + got, n - got);
    if (r == 0) throw std::runtime_error("peer: client closed early");
    got += r;
  }
  return out;
}

// Reads one byte at a time and stops right after the blank line. A larger read could swallow the
// start of the client's first frame, which read_client_frame() would then miss, as no buffer is
// shared between the two.
std::string read_request(TcpConnection& c) {
  std::string data;
  char ch;
  while (data.find("\r\n\r\n") == std::string::npos) {
    if (c.receive(&ch, 1) == 0) throw std::runtime_error("peer: no handshake");
    data.push_back(ch);
  }
  return data;
}

// True when the client closed the connection (a receive returns 0).
bool sees_eof(TcpConnection& c) {
  char ch;
  return c.receive(&ch, 1) == 0;
}

// The client drops whatever follows the handshake answer in the same read,
// so a peer speaks only after the client's first frame, as the browser does.
const char* const SWITCHING =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: x\r\n\r\n";

// The loop variable is unsigned so that bytes from 0x80 up are not sign-extended into the upper
// bits. Example: 01 2C gives (1 << 8) | 0x2C = 300.
std::uint64_t big_endian(const std::string& bytes) {
  std::uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  return v;
}

// Keeps the two header bytes as they came, so a test can check the final bit, the opcode and the
// mask bit themselves and not just the decoded result.
struct ClientFrame {
  unsigned char byte0 = 0, byte1 = 0;
  // 0, 2 or 8: how many length bytes followed the two header bytes.
  std::size_t extended_length_bytes = 0;
  // The four masking bytes, or empty when the client sent the frame unmasked.
  std::string key;
  std::string payload;  // unmasked
};

// The reads follow the order on the wire: two header bytes, the extended length, the key, the
// payload. Swapping any two would take bytes of one field for another.
ClientFrame read_client_frame(TcpConnection& c) {
  ClientFrame f;
  std::string head = read_n(c, 2);
  f.byte0 = static_cast<unsigned char>(head[0]);
  f.byte1 = static_cast<unsigned char>(head[1]);
  // The low seven bits are the length itself up to 125; 126 and 127 announce a longer field
  // instead. Example: 0xFE & 0x7F = 126, so two more bytes hold the length.
  std::uint64_t length = f.byte1 & 0x7F;
  if (length >= 126) {
    f.extended_length_bytes = length == 126 ? 2 : 8;
    length = big_endian(read_n(c, f.extended_length_bytes));
  }
  if (f.byte1 & 0x80) f.key = read_n(c, 4);
  f.payload = read_n(c, length);
  // Masking is an XOR with the four key bytes in turn, so doing it again restores the text. The
  // test for an empty key keeps key[i % 4] from being read when there is none.
  for (std::size_t i = 0; i < f.payload.size() && !f.key.empty(); ++i) f.payload[i] ^= f.key[i % 4];
  return f;
}

// A server frame with the shortest length form, masked when a key is given.
std::string server_frame(unsigned char byte0, std::string payload, std::string key = "") {
  // The caller passes the whole first byte, final bit included: 0x81 is a complete text frame,
  // 0x82 binary, 0x88 close, 0x89 ping and 0x8A pong.
  std::string f(1, static_cast<char>(byte0));
  const unsigned char mask = key.empty() ? 0 : 0x80;
  const std::uint64_t n = payload.size();
  // The limits matter because 126 and 127 are markers, not lengths. An unmasked payload of 300
  // bytes takes the second branch and gets 7E 01 2C after byte0.
  if (n <= 125) {
    f.push_back(static_cast<char>(mask | n));
  } else if (n <= 0xFFFF) {
    f.push_back(static_cast<char>(mask | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(mask | 127));
    // Writes eight bytes, the highest first. For n = 65536 they are 00 00 00 00 00 01 00 00.
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
  }
  // payload is a parameter taken by value, so the caller's text stays as it was. Without a key
  // both this loop and the key in the returned sum add nothing.
  for (std::size_t i = 0; i < payload.size() && !key.empty(); ++i) payload[i] ^= key[i % 4];
  return f + key + payload;
}

// Serves one connection with `script` on a thread; finish() joins and rethrows
// whatever went wrong on the peer's side.
class Peer {
 public:
  // The listener exists before the thread starts, so url() and port() can be used as soon as the
  // constructor is done. The scripts capture locals of the test by reference, so those must be
  // declared before the Peer and outlive it.
  explicit Peer(std::function<void(TcpConnection&)> script)
      : listener_(TcpListener::listen_loopback()) {
    // The thread holds `this`, so a Peer must stay where it was built. It is started in the body,
    // when listener_ and error_ are both initialised.
    thread_ = std::thread([this, script = std::move(script)] {
      try {
        // The connection is local to this block and goes away when the script returns. Tests that
        // want the client to see a hang-up simply let the script end.
        TcpConnection c = listener_.accept(Seconds(10), Seconds(10));
        script(c);
      } catch (...) {
        // An exception leaving a thread function would end the whole test program, so it is kept
        // here for finish().
        error_ = std::current_exception();
      }
    });
  }
  // Destroying a thread that is still joinable ends the program. This join covers tests left early
  // by an ASSERT or an exception; an error of the peer is then not reported.
  ~Peer() {
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path = "/devtools/page/T1") const {
    return "ws://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }
  std::uint16_t port() const { return listener_.port(); }
  // Joining comes first: after it error_ and whatever the script wrote into the test's locals can
  // be read without a race. Call it once, since a second join() throws.
  void finish() {
    thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  TcpListener listener_;
  std::thread thread_;
  std::exception_ptr error_;
};

// Turns the exception into its text, so one EXPECT_EQ checks type and message together. Other
// exception types pass through and fail the test; if nothing is thrown, the marker text fails the
// comparison.
template <typename F>
std::string websocket_error_of(F&& f) {
  try {
    f();
  } catch (const WebSocketError& e) {
    return e.what();
  }
  return "<no WebSocketError>";
}

}  // namespace

// --- Handshake ----------------------------------------------------------------------

TEST(WebSocketHandshake, SendsTheDocumentedRequest) {
  std::vector<std::string> requests;
  Peer peer([&](TcpConnection& c) {
    requests.push_back(read_request(c));
    c.send_all(SWITCHING);
    // Blocks until the client closes its side, so the script ends only after `ws` has been
    // destroyed.
    EXPECT_TRUE(sees_eof(c));
  });
  const std::string port = std::to_string(peer.port());
  {
    // The inner scope destroys the connection before finish() joins. Without it the peer would
    // wait for a close that comes only after the join.
    WebSocketConnection ws =
        _ws_connect("ws://127.0.0.1:" + port + "/devtools/page/AB?x=1#frag", 5.0);
    EXPECT_TRUE(ws.is_open());
  }
  peer.finish();

  // On the key pattern below: 16 bytes are 128 bits, which is 21 characters of 6 bits and 2 bits
  // over. The 22nd character therefore has four zero bits at its end and can only be A, Q, g or w.
  const std::string& r = requests.at(0);
  // The fragment never reaches the browser; the query does.
  EXPECT_TRUE(r.starts_with("GET /devtools/page/AB?x=1 HTTP/1.1\r\n")) << r;
  // Host always carries the port.
  EXPECT_NE(r.find("\r\nHost: 127.0.0.1:" + port + "\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\nUpgrade: websocket\r\n"), std::string::npos);
  EXPECT_NE(r.find("\r\nConnection: Upgrade\r\n"), std::string::npos);
  EXPECT_NE(r.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
  // The browser refuses connections that announce a web origin.
  EXPECT_EQ(r.find("Origin"), std::string::npos) << r;
  // Base64 of 16 bytes: 22 significant characters and "==".
  EXPECT_TRUE(
      std::regex_search(r, std::regex("\r\nSec-WebSocket-Key: [A-Za-z0-9+/]{21}[AQgw]==\r\n")))
      << r;
}

// Three connections must give three different keys; a fixed or repeated one makes the set smaller
// than 3.
TEST(WebSocketHandshake, KeyIsFreshForEveryConnection) {
  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    std::string request;
    Peer peer([&](TcpConnection& c) {
      request = read_request(c);
      c.send_all(SWITCHING);
    });
    _ws_connect(peer.url(), 5.0);
    // The peer thread writes `request`, so it must be joined before the search reads it.
    peer.finish();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(request, m, std::regex("Sec-WebSocket-Key: (\\S+)")));
    keys.insert(m[1]);
  }
  EXPECT_EQ(keys.size(), 3u);
}

// The 200 answer carries " 101 " in a header on purpose: the client has to judge the status line
// and not find the number somewhere in the text.
TEST(WebSocketHandshake, RefusalClosesTheSocket) {
  // 403 and a peer that hangs up without any answer are both refusals; in
  // either case the client must have closed its side when the error arrives.
  for (const std::string answer : {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
                                   "HTTP/1.1 200 OK\r\nX-Note: 101 \r\n\r\n", ""}) {
    SCOPED_TRACE(answer);
    bool saw_eof = false;
    Peer peer([&](TcpConnection& c) {
      read_request(c);
      if (answer.empty()) {
        // The client gets an end of stream instead of a status line. Having closed its own side,
        // the peer has nothing left to observe, hence the early return.
        c.close();
        return;
      }
      c.send_all(answer);
      // Runs on the peer's thread while the client fails; the value is read only after finish().
      saw_eof = sees_eof(c);
    });
    EXPECT_EQ(websocket_error_of([&] { _ws_connect(peer.url(), 5.0); }),
              "Chrome hat die WebSocket-Verbindung nicht akzeptiert.");
    peer.finish();
    if (!answer.empty()) {
      EXPECT_TRUE(saw_eof);
    }
  }
}

// The answer goes out one byte per send with a short pause, so a client that took its first
// receive for the complete answer would fail here.
TEST(WebSocketHandshake, StatusLineMayArriveInPieces) {
  Peer peer([&](TcpConnection& c) {
    read_request(c);
    const std::string answer = SWITCHING;
    for (char ch : answer) {
      c.send_all(std::string(1, ch));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    read_client_frame(c);
    c.send_all(server_frame(0x81, "da"));
  });
  WebSocketConnection ws = _ws_connect(peer.url(), 5.0);
  // The text itself does not matter. It is the first frame the peer waits for before it sends
  // "da".
  _ws_send_text(ws, "{}");
  EXPECT_EQ(_ws_read_text(ws), "da");
  peer.finish();
}

// --- Addresses -----------------------------------------------------------------------

TEST(WebSocketAddress, ParsesDebuggerAddresses) {
  struct Case {
    std::string url, host;
    std::uint16_t port;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:9222/devtools/page/AB", "127.0.0.1", 9222, "/devtools/page/AB"},
      {"ws://LocalHost/devtools/browser/x", "localhost", 80, "/devtools/browser/x"},
      {"WS://127.0.0.1:9223", "127.0.0.1", 9223, "/"},
      {"ws://127.0.0.1:9223?a=b#c", "127.0.0.1", 9223, "/?a=b"},
      {"ws:///devtools/page/AB", "127.0.0.1", 80, "/devtools/page/AB"},
      {"ws://user:pw@127.0.0.1:81/p?q#f", "127.0.0.1", 81, "/p?q"},
      {"ws://[::1]:9222/p", "::1", 9222, "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    WsAddress a = parse_ws_url(c.url);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.target, c.target);
  }
  // 99999 does not fit a 16-bit port (at most 65535) and "x" is no number. Both are a ValueError,
  // not the WebSocketError of an unsupported scheme.
  EXPECT_THROW(parse_ws_url("ws://127.0.0.1:99999/p"), ValueError);
  EXPECT_THROW(parse_ws_url("ws://127.0.0.1:x/p"), ValueError);
}

// No peer is started: the address must be refused before a connection is tried. The message
// repeats the URL unchanged, also when it is empty.
TEST(WebSocketAddress, OnlyPlainWsIsSupported) {
  for (const std::string url : {"wss://127.0.0.1:9222/devtools/page/A", "http://127.0.0.1:9222/",
                                "127.0.0.1:9222/devtools", "", "devtools/page/A"}) {
    EXPECT_EQ(websocket_error_of([&] { _ws_connect(url, 1.0); }),
              "Nicht unterstützte WebSocket-URL: " + url);
  }
}

// --- Framing over a socket -----------------------------------------------------------------

TEST(WebSocketFraming, LengthFormsInBothDirections) {
  struct Case {
    std::size_t size;
    unsigned char length_byte;
    std::size_t extended_bytes;
  };
  // The sizes lie on both sides of each change of form. The length byte is the mask bit plus the
  // length or marker: 0x80 | 125 = 0xFD, 0x80 | 126 = 0xFE, 0x80 | 127 = 0xFF.
  const std::vector<Case> cases = {{0, 0x80, 0},     {125, 0xFD, 0},   {126, 0xFE, 2},
                                   {65535, 0xFE, 2}, {65536, 0xFF, 8}, {70001, 0xFF, 8}};
  std::vector<ClientFrame> seen;
  Peer peer([&](TcpConnection& c) {
    read_request(c);
    c.send_all(SWITCHING);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      seen.push_back(read_client_frame(c));
      // Sending the same payload back makes the client read each length form as well, here without
      // a mask.
      c.send_all(server_frame(0x81, seen.back().payload));
    }
  });
  WebSocketConnection ws = _ws_connect(peer.url(), 5.0);
  std::vector<std::string> echoed;
  for (const auto& c : cases) {
    std::string text;
    // Plain ASCII passes the lossy decoding unchanged, and the running alphabet shows a lost or
    // shifted piece that a single repeated letter would hide.
    for (std::size_t i = 0; i < c.size; ++i) text.push_back(static_cast<char>('a' + i % 26));
    _ws_send_text(ws, text);
    echoed.push_back(_ws_read_text(ws));
  }
  peer.finish();

  // Has to stop the test on a mismatch, because the loop below indexes `seen` by the cases.
  ASSERT_EQ(seen.size(), cases.size());
  std::set<std::string> keys;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].size);
    EXPECT_EQ(seen[i].byte0, 0x81);
    EXPECT_EQ(seen[i].byte1, cases[i].length_byte);  // mask bit always set
    EXPECT_EQ(seen[i].extended_length_bytes, cases[i].extended_bytes);
    EXPECT_EQ(seen[i].payload.size(), cases[i].size);
    EXPECT_EQ(echoed[i], seen[i].payload);
    keys.insert(seen[i].key);
  }
  EXPECT_EQ(keys.size(), cases.size()) << "masking keys must be fresh per frame";
}

TEST(WebSocketFraming, TextIsDecodedLossily) {
  Peer peer([&](TcpConnection& c) {
    read_request(c);
    c.send_all(SWITCHING);
    read_client_frame(c);
    // The byte FF never occurs in UTF-8. The client must replace it with U+FFFD (EF BF BD) and
    // keep the text around it, not reject the message.
    c.send_all(server_frame(0x81, "Größe \xff!"));
    // A masked server frame is unmasked before decoding.
    c.send_all(server_frame(0x81, "€uro", "\x11\x22\x33\x44"));
  });
  WebSocketConnection ws = _ws_connect(peer.url(), 5.0);
  _ws_send_text(ws, "{}");
  // Both frames may already be waiting in the socket; each read still returns exactly one message,
  // in the order sent.
  EXPECT_EQ(_ws_read_text(ws), "Größe \xEF\xBF\xBD!");
  EXPECT_EQ(_ws_read_text(ws), "€uro");
  peer.finish();
}

// A command waits through a ping, an event, an answer to another id and a
// binary frame; the ping gets a masked pong with its payload and the
// connection is closed after the answer.
TEST(WebSocketFraming, CommandSkipsEventsAndAnswersPings) {
  ClientFrame command, pong;
  bool closed_after = false;
  Peer peer([&](TcpConnection& c) {
    read_request(c);
    c.send_all(SWITCHING);
    command = read_client_frame(c);
    c.send_all(server_frame(0x89, "ping-42"));
    c.send_all(server_frame(0x81, R"({"method":"Runtime.consoleAPICalled","params":{}})"));
    // Carries a usable result under the wrong id. A client that took the first answer it saw would
    // return "falsch" here.
    c.send_all(server_frame(0x81, R"({"id":2,"result":{"result":{"value":"falsch"}}})"));
    // Reads the pong before the real answer is sent, so the client has to reply to the ping while
    // its command is still open.
    pong = read_client_frame(c);
    c.send_all(server_frame(0x82, "\x01\x02"));
    c.send_all(server_frame(0x8A, "unsolicited pong"));
    c.send_all(server_frame(0x81, R"({"id":1,"result":{"result":{"type":"boolean","value":true}}})",
                            "\x01\x02\x03\x04"));
    closed_after = sees_eof(c);
  });
  Json answer = cdp_command(peer.url(), "Runtime.evaluate", evaluation_params("1 === 1"), 5.0);
  peer.finish();

  // The JSON value true is shown as "True", with a capital letter.
  EXPECT_EQ(evaluation_result_text(answer), "True");
  EXPECT_EQ(command.payload,
            R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1 === 1",)"
            R"("returnByValue":true,"awaitPromise":true}})");
  EXPECT_EQ(pong.byte0, 0x8A);
  // The mask bit plus the 7 bytes of "ping-42".
  EXPECT_EQ(pong.byte1, 0x80 | 7);
  EXPECT_EQ(pong.payload, "ping-42");
  EXPECT_TRUE(closed_after);
}

// With std::nullopt the member is left out, not sent as null or {}. An error reply with the
// matching id ends the wait like a result does; it is returned, not thrown, and its result text is
// empty.
TEST(WebSocketFraming, CommandWithoutParamsHasNoParamsMember) {
  ClientFrame command;
  Peer peer([&](TcpConnection& c) {
    read_request(c);
    c.send_all(SWITCHING);
    command = read_client_frame(c);
    c.send_all(server_frame(0x81, R"({"id":1,"error":{"code":-32601,"message":"nope"}})"));
  });
  Json answer = cdp_command(peer.url(), "Browser.close", std::nullopt, 5.0);
  peer.finish();
  EXPECT_EQ(command.payload, R"({"id":1,"method":"Browser.close"})");
  EXPECT_EQ(answer["error"]["code"], -32601);
  EXPECT_EQ(evaluation_result_text(answer), "");
}

TEST(WebSocketFraming, ErrorsWhileAwaitingTheAnswer) {
  struct Case {
    std::string name, frames, message;
  };
  // The last case cuts an 8-byte frame (2 header bytes and 6 of payload) after 5, so the client
  // has "abc" and waits for three more bytes. The two messages tell an announced close from a
  // connection that just ended.
  const std::vector<Case> cases = {
      {"close frame", server_frame(0x88, "\x03\xe8"), "WebSocket wurde geschlossen."},
      {"hang-up before a frame", "", "WebSocket-Verbindung wurde geschlossen."},
      {"hang-up inside the payload", server_frame(0x81, "abcdef").substr(0, 5),
       "WebSocket-Verbindung wurde geschlossen."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Peer peer([&](TcpConnection& c) {
      read_request(c);
      c.send_all(SWITCHING);
      read_client_frame(c);
      c.send_all(k.frames);
      // Leave the connection open after a close frame: the client must not wait for more.
      if (k.frames.starts_with("\x88")) sees_eof(c);
    });
    EXPECT_EQ(websocket_error_of([&] { cdp_command(peer.url(), "Page.bringToFront", {}, 5.0); }),
              k.message);
    peer.finish();
  }

  // A complete text frame that is no JSON is an error of the content, so it must come out as
  // JsonError and not as a WebSocketError.
  Peer not_json([&](TcpConnection& c) {
    read_request(c);
    c.send_all(SWITCHING);
    read_client_frame(c);
    c.send_all(server_frame(0x81, "<html>"));
  });
  EXPECT_THROW(cdp_command(not_json.url(), "Page.bringToFront", {}, 5.0), JsonError);
  not_json.finish();
}

TEST(WebSocketFraming, SilentPeerTimesOut) {
  Peer peer([&](TcpConnection& c) {
    read_request(c);
    c.send_all(SWITCHING);
    read_client_frame(c);
    // Keeps the connection open until the client gives up. If the script returned here, the client
    // would see a closed connection instead of running into its time limit.
    sees_eof(c);
  });
  EXPECT_THROW(cdp_command(peer.url(), "Page.bringToFront", {}, 0.3), TimeoutError);
  peer.finish();
}

// --- Frame helpers and stream reading in memory --------------------------------------------

TEST(WebSocketFrames, EncodeWithAGivenKey) {
  // 0x82 is the mask bit plus length 2. The key follows, then 'H' 48 ^ 01 = 49 and 'i' 69 ^ 02 =
  // 6B.
  EXPECT_EQ(encode_client_frame(WS_OPCODE_TEXT, "Hi", {1, 2, 3, 4}),
            std::string("\x81\x82\x01\x02\x03\x04\x49\x6b", 8));
  // Even an empty payload has the mask bit and its key: six bytes in all.
  EXPECT_EQ(encode_client_frame(WS_OPCODE_PONG, "", {9, 9, 9, 9}),
            std::string("\x8A\x80\x09\x09\x09\x09", 6));
  // 300 is above 125, so the marker 0xFE is followed by 01 2C. The size is 4 header bytes, 4 key
  // bytes and the 300 of text.
  const std::string big = encode_client_frame(WS_OPCODE_TEXT, std::string(300, 'x'), {0, 0, 0, 0});
  EXPECT_EQ(big.substr(0, 4), std::string("\x81\xFE\x01\x2C", 4));
  EXPECT_EQ(big.size(), 4 + 4 + 300u);
}

TEST(WebSocketFrames, DecodeNeedsTheWholeFrame) {
  const std::string frame = server_frame(0x81, std::string(200, 'z'), "\x05\x06\x07\x08");
  // The frame has 2 + 2 + 4 + 200 = 208 bytes. The cuts leave nothing, half the header, half the
  // length, a key one byte short, a header without payload, and all but the last byte.
  for (std::size_t cut : {0u, 1u, 3u, 7u, 8u, 207u}) {
    EXPECT_FALSE(decode_frame(std::string_view(frame).substr(0, cut))) << cut;
  }
  auto decoded = decode_frame(frame + "trailing");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->opcode, WS_OPCODE_TEXT);
  EXPECT_EQ(decoded->payload, std::string(200, 'z'));
  // frame_size covers header, key and payload but not "trailing", so a caller knows where the next
  // frame begins.
  EXPECT_EQ(decoded->frame_size, frame.size());
  // The client's own frames decode back to their text.
  auto own = decode_frame(encode_client_frame(WS_OPCODE_TEXT, "äöü", {0xde, 0xad, 0xbe, 0xef}));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->payload, "äöü");
}

TEST(WebSocketFrames, ReaderLoopsOverShortReceives) {
  auto stream = std::make_unique<test::MemoryStream>(
      server_frame(0x89, "p") + server_frame(0x81, std::string(70000, 'q')), 3);
  // The connection takes over the stream, so the pointer is fetched before the move. It is valid
  // only until ws.close(), which is why sent() is examined before that.
  test::MemoryStream* raw = stream.get();
  WebSocketConnection ws(std::move(stream));
  EXPECT_EQ(_ws_read_text(ws), std::string(70000, 'q'));
  // No command was sent, so the first thing in the output is the reply to the ping that came
  // before the text.
  auto pong = decode_frame(raw->sent());
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, WS_OPCODE_PONG);
  EXPECT_EQ(pong->payload, "p");
  // Closing releases the stream; the connection cannot be read any more.
  ws.close();
  EXPECT_THROW(_ws_read_text(ws), WebSocketError);
}

TEST(WebSocketFrames, AnnouncedLengthBeyondTheDataEndsAsClosed) {
  // A 64-bit length far larger than memory must not be allocated up front:
  // the stream ends first, and that is a closed connection.
  const std::string huge(
      "\x81\x7F\x40\x00\x00\x00\x00\x00\x00\x00"
      "abc",
      13);
  // 0x7F is marker 127 without a mask, and the eight bytes after it give a length of 2^62, with
  // three bytes of payload present. The explicit 13 (2 + 8 + 3) is needed because the literal
  // contains zero bytes, at which a plain conversion would stop.
  WebSocketConnection ws(std::make_unique<test::MemoryStream>(huge));
  EXPECT_EQ(websocket_error_of([&] { _ws_read_text(ws); }),
            "WebSocket-Verbindung wurde geschlossen.");
}
