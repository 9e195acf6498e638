// TCP connections with time-outs (BSD sockets / Winsock).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace olvara::platform {

using Seconds = std::chrono::duration<double>;

// A bidirectional byte stream. The WebSocket client works on this interface,
// so tests and fuzzers can feed it from memory.
class Stream {
 public:
  virtual ~Stream() = default;
  // Writes every byte or throws (OsError, TimeoutError).
  virtual void send_all(std::string_view bytes) = 0;
  // Receives at most `max` bytes; returns 0 when the peer closed the stream.
  // Throws TimeoutError when nothing arrived within the stream's time-out.
  virtual std::size_t receive(char* buffer, std::size_t max) = 0;
  virtual void close() noexcept = 0;
};

// One TCP connection. Move-only; the destructor closes it.
class TcpConnection final : public Stream {
 public:
  TcpConnection() = default;
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection() override;

  // Connects to host:port (a name or a numeric address). The time-out bounds
  // the connect and, afterwards, every single send and receive.
  // Fails with TimeoutError on time-out and OsError on refusal or any other error.
  static TcpConnection connect(const std::string& host, std::uint16_t port, Seconds timeout);

  void send_all(std::string_view bytes) override;
  std::size_t receive(char* buffer, std::size_t max) override;
  void close() noexcept override;
  bool is_open() const noexcept { return handle_ != invalid_handle; }

 private:
  friend class TcpListener;
  static constexpr std::intptr_t invalid_handle = -1;
  TcpConnection(std::intptr_t handle, Seconds timeout) : handle_(handle), timeout_(timeout) {}
  std::intptr_t handle_ = invalid_handle;
  Seconds timeout_{5.0};
};

// A listening socket on 127.0.0.1 (used by tests and local peers).
class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  // Port 0 picks a free port. Fails with OsError when the port is taken.
  static TcpListener listen_loopback(std::uint16_t port = 0);
  std::uint16_t port() const noexcept { return port_; }
  // Waits for one connection; TimeoutError after `timeout`. The accepted
  // connection uses `io_timeout` for its sends and receives.
  TcpConnection accept(Seconds timeout, Seconds io_timeout = Seconds(5.0));
  void close() noexcept;

 private:
  std::intptr_t handle_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace olvara::platform
