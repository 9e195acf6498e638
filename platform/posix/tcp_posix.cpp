// BSD-socket implementation of platform/tcp.hpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "core/error.hpp"
#include "platform/tcp.hpp"

namespace olvara::platform {
namespace {

// Provides TCP connections and a loopback listener on non-blocking sockets. connect tries the
// resolved addresses in turn; send_all and receive make the system call first and poll in
// wait_ready only when it would block. TimeoutError means that such a wait ran out, OsError that
// something failed. A TcpConnection or TcpListener owns its descriptor, closes it in the
// destructor and gives it up when moved from.
int to_millis(Seconds timeout) {
  // Rounded up, so that a short wait does not become a busy poll: 0.0004 s is 0.4 ms and gives 1,
  // not 0. The cap below keeps the conversion to int in range.
  double ms = std::ceil(timeout.count() * 1000.0);
  if (ms < 0) return 0;
  if (ms > 2'000'000'000.0) return 2'000'000'000;
  return static_cast<int>(ms);
}

// Waits until the socket is ready for `events`; false on time-out.
bool wait_ready(int fd, short events, Seconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, to_millis(timeout));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw os_error_from_code("poll", errno);
  }
}

void set_nonblocking(int fd) {
  // The present flags are read first, as F_SETFL replaces them all.
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(other.handle_), timeout_(other.timeout_) {
  other.handle_ = invalid_handle;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  // A move onto itself would close the very handle it is to keep.
  if (this != &other) {
    close();
    handle_ = other.handle_;
    timeout_ = other.timeout_;
    other.handle_ = invalid_handle;
  }
  return *this;
}

TcpConnection::~TcpConnection() { close(); }

TcpConnection TcpConnection::connect(const std::string& host, std::uint16_t port, Seconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    throw OsError("Adresse " + host + " nicht aufloesbar: " + ::gai_strerror(rc));
  }
  std::string last_error = "keine Adresse";
  bool timed_out = false;
  // Each address gets the full `timeout`, so three silent addresses with 5 s take about 15 s.
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = std::error_code(errno, std::system_category()).message();
      continue;
    }
    set_nonblocking(fd);
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      if (!wait_ready(fd, POLLOUT, timeout)) {
        ::close(fd);
        timed_out = true;
        last_error = "timed out";
        continue;
      }
      // Writable only means that the attempt is over; SO_ERROR tells how it went. The code goes
      // into errno, where the shared failure branch below reads it.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
      errno = err;
    }
    if (r != 0) {
      last_error = std::error_code(errno, std::system_category()).message();
      ::close(fd);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::freeaddrinfo(found);
    return TcpConnection(fd, timeout);
  }
  ::freeaddrinfo(found);
  std::string what = "Verbindung zu " + host + ":" + service + " fehlgeschlagen: " + last_error;
  // One address that timed out is enough for TimeoutError, even if a later one failed in another
  // way.
  if (timed_out) throw TimeoutError(what);
  throw OsError(what);
}

void TcpConnection::send_all(std::string_view bytes) {
  if (!is_open()) throw OsError("Verbindung ist geschlossen");
  int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send on a broken connection into the error EPIPE instead of a SIGPIPE,
    // which by default ends the process. The call may take only part of the bytes; the rest goes
    // in the next round.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // timeout_ limits each wait, not the whole transfer.
      if (!wait_ready(fd, POLLOUT, timeout_)) throw TimeoutError("timed out");
      continue;
    }
    throw os_error_from_code("Senden fehlgeschlagen", errno);
  }
}

std::size_t TcpConnection::receive(char* buffer, std::size_t max) {
  if (!is_open()) throw OsError("Verbindung ist geschlossen");
  int fd = static_cast<int>(handle_);
  for (;;) {
    ssize_t n = ::recv(fd, buffer, max, 0);
    // 0 means that the peer has finished sending; a reset connection is reported the same way
    // below.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLIN, timeout_)) throw TimeoutError("timed out");
      continue;
    }
    if (errno == ECONNRESET) return 0;
    throw os_error_from_code("Empfangen fehlgeschlagen", errno);
  }
}

void TcpConnection::close() noexcept {
  if (handle_ != invalid_handle) {
    ::close(static_cast<int>(handle_));
    handle_ = invalid_handle;
  }
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : handle_(other.handle_), port_(other.port_) {
  other.handle_ = -1;
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    port_ = other.port_;
    other.handle_ = -1;
  }
  return *this;
}

TcpListener::~TcpListener() { close(); }

TcpListener TcpListener::listen_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw os_error_from_code("socket", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    int err = errno;
    ::close(fd);
    throw os_error_from_code("Port " + std::to_string(port) + " nicht verfuegbar", err);
  }
  // Port 0 lets the system choose a free port, so the one really taken is read back for port_.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // A client can vanish between poll and accept4; a blocking socket could then hang past the
  // time-out.
  set_nonblocking(fd);
  TcpListener listener;
  listener.handle_ = fd;
  listener.port_ = ntohs(addr.sin_port);
  return listener;
}

// `timeout` limits the wait for a client; `io_timeout` becomes the limit for each wait of the new
// connection.
TcpConnection TcpListener::accept(Seconds timeout, Seconds io_timeout) {
  int fd = static_cast<int>(handle_);
  if (fd < 0) throw OsError("Listener ist geschlossen");
  if (!wait_ready(fd, POLLIN, timeout)) throw TimeoutError("timed out");
  int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0) throw os_error_from_code("accept", errno);
  return TcpConnection(client, io_timeout);
}

void TcpListener::close() noexcept {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

}  // namespace olvara::platform
