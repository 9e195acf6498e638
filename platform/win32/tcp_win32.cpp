// Winsock implementation of platform/tcp.hpp.
//
// Every socket is non-blocking; waits use select(), which on Windows also
// reports a failed non-blocking connect (in the exception set) where WSAPoll
// of older systems does not.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cmath>
#include <string>

#include "core/error.hpp"
#include "platform/tcp.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

using win32::error_description;
using win32::to_wide;

// Starts Winsock once per process; the first caller pays, later callers (on
// any thread) find it started. Never cleaned up: the process end does that.
void ensure_winsock() {
  // The initialiser of a local static runs once even when threads race. Its result is kept, so
  // after a failed start each later call throws the same error.
  static const int started = [] {
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
    // Winsock has started.
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) {
    throw OsError("Winsock nicht verfuegbar: " + error_description(static_cast<DWORD>(started)));
  }
}

// The default code is read at the call. Callers that do cleanup first must save the code and pass
// it in, because a call such as closesocket can replace it.
OsError socket_error(const std::string& message, int code = ::WSAGetLastError(),
                     std::source_location where = std::source_location::current()) {
  return OsError(message + ": " + error_description(static_cast<DWORD>(code)), where);
}

// Splits seconds into whole seconds and microseconds: 1.5 becomes tv_sec 1 and tv_usec 500000.
// Rounding up keeps a tiny positive time-out from turning into a poll; negative values do become
// 0, a poll.
timeval to_timeval(Seconds timeout) {
  double us = std::ceil(timeout.count() * 1e6);
  if (us < 0) us = 0;
  // long has 32 bits on Windows, so the cap of 2,000,000,000 seconds keeps the cast to tv_sec
  // below its maximum of 2,147,483,647.
  if (us > 2'000'000'000.0 * 1e6) us = 2'000'000'000.0 * 1e6;
  timeval tv;
  tv.tv_sec = static_cast<long>(us / 1e6);
  tv.tv_usec = static_cast<long>(us - static_cast<double>(tv.tv_sec) * 1e6);
  return tv;
}

enum class Ready { read, write, connect };

// Waits until the socket is ready; false on time-out. For Ready::connect it
// also wakes on a failed connect, which the caller reads from SO_ERROR.
bool wait_ready(SOCKET s, Ready what, Seconds timeout) {
  fd_set read_set, write_set, except_set;
  FD_ZERO(&read_set);
  FD_ZERO(&write_set);
  FD_ZERO(&except_set);
  if (what == Ready::read) FD_SET(s, &read_set);
  if (what != Ready::read) FD_SET(s, &write_set);
  if (what == Ready::connect) FD_SET(s, &except_set);
  timeval tv = to_timeval(timeout);
  // Windows ignores the first argument. select returns the number of ready sockets, 0 on time-out;
  // with one socket watched, any positive value means this one.
  int r = ::select(0, &read_set, &write_set, &except_set, &tv);
  if (r == SOCKET_ERROR) throw socket_error("select");
  return r > 0;
}

void set_nonblocking(SOCKET s) {
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) throw socket_error("ioctlsocket");
}

SOCKET to_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(other.handle_), timeout_(other.timeout_) {
  // The source gives up the handle, so its destructor does not close the socket that now belongs
  // to this object.
  other.handle_ = invalid_handle;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    // The socket held so far would leak if it were overwritten. The self-assignment test above
    // keeps this close from destroying the very handle to be taken over.
    close();
    handle_ = other.handle_;
    timeout_ = other.timeout_;
    other.handle_ = invalid_handle;
  }
  return *this;
}

TcpConnection::~TcpConnection() { close(); }

// Tries the resolved addresses, IPv4 or IPv6, in the order given and returns the first that
// connects. The time-out applies to each address, not to the whole call: three silent addresses at
// 5 seconds take about 15. It is also stored as the time-out for later sends and receives. Name
// resolution is not covered by it.
TcpConnection TcpConnection::connect(const std::string& host, std::uint16_t port, Seconds timeout) {
  ensure_winsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::GetAddrInfoW(to_wide(host).c_str(), to_wide(service).c_str(), &hints, &found);
  if (rc != 0) {
    throw OsError("Adresse " + host +
                  " nicht aufloesbar: " + error_description(static_cast<DWORD>(rc)));
  }
  std::string last_error = "keine Adresse";
  bool timed_out = false;
  for (ADDRINFOW* ai = found; ai; ai = ai->ai_next) {
    SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last_error = error_description(static_cast<DWORD>(::WSAGetLastError()));
      continue;
    }
    int err = 0;
    u_long on = 1;
    if (::ioctlsocket(s, FIONBIO, &on) != 0) {
      err = ::WSAGetLastError();
    } else if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      err = ::WSAGetLastError();
      // On a non-blocking socket this code means that the attempt is under way, not that it
      // failed.
      if (err == WSAEWOULDBLOCK) {
        bool ready = false;
        try {
          ready = wait_ready(s, Ready::connect, timeout);
        } catch (...) {
          ::closesocket(s);
          ::FreeAddrInfoW(found);
          throw;
        }
        if (!ready) {
          ::closesocket(s);
          timed_out = true;
          last_error = "timed out";
          continue;
        }
        // SO_ERROR holds the outcome of the finished attempt and overwrites WSAEWOULDBLOCK in err:
        // 0 means connected, anything else is handled below like an immediate failure.
        int len = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      }
    }
    if (err != 0) {
      last_error = error_description(static_cast<DWORD>(err));
      ::closesocket(s);
      continue;
    }
    // Turns off Nagle's algorithm, so small writes are not held back to be merged with later ones.
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    ::FreeAddrInfoW(found);
    return TcpConnection(static_cast<std::intptr_t>(s), timeout);
  }
  ::FreeAddrInfoW(found);
  std::string what = "Verbindung zu " + host + ":" + service + " fehlgeschlagen: " + last_error;
  // One timed-out address is enough for a TimeoutError, even if a later address failed for another
  // reason; the text names the last failure.
  if (timed_out) throw TimeoutError(what);
  throw OsError(what);
}

// Loops because send may accept only part of the data: if 4 of 10 bytes are taken, the next round
// starts at the fifth. The time-out limits each wait for buffer space, not the whole transfer, and
// when an exception leaves here some bytes may already have been sent.
void TcpConnection::send_all(std::string_view bytes) {
  if (!is_open()) throw OsError("Verbindung ist geschlossen");
  SOCKET s = to_socket(handle_);
  while (!bytes.empty()) {
    int chunk =
        bytes.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes.size());
    int n = ::send(s, bytes.data(), chunk, 0);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    int err = ::WSAGetLastError();
    if (n == SOCKET_ERROR && err == WSAEWOULDBLOCK) {
      if (!wait_ready(s, Ready::write, timeout_)) throw TimeoutError("timed out");
      continue;
    }
    throw socket_error("Senden fehlgeschlagen", err);
  }
}

// Returns as soon as some bytes are there, possibly fewer than max, so callers needing a fixed
// amount must call again. For a nonzero max, 0 means that the peer has ended the connection; a
// reset is reported the same way.
std::size_t TcpConnection::receive(char* buffer, std::size_t max) {
  if (!is_open()) throw OsError("Verbindung ist geschlossen");
  SOCKET s = to_socket(handle_);
  int chunk = max > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(max);
  for (;;) {
    int n = ::recv(s, buffer, chunk, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      if (!wait_ready(s, Ready::read, timeout_)) throw TimeoutError("timed out");
      continue;
    }
    if (err == WSAECONNRESET) return 0;
    throw socket_error("Empfangen fehlgeschlagen", err);
  }
}

// Can be called repeatedly: the handle is marked invalid after closing, so the destructor does not
// close a number that the system may have given to another socket.
void TcpConnection::close() noexcept {
  if (handle_ != invalid_handle) {
    ::closesocket(to_socket(handle_));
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
  ensure_winsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw socket_error("socket");
  // Without this, another program could bind the same port with SO_REUSEADDR
  // and take over connections meant for us.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(port);
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
    // Saved before closesocket, which can change the last error.
    int err = ::WSAGetLastError();
    ::closesocket(s);
    throw socket_error("Port " + std::to_string(port) + " nicht verfuegbar", err);
  }
  // Reads back the bound address, which holds the real port when 0 was requested; port_ is taken
  // from it below.
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  try {
    // Keeps accept from blocking if a client that select reported has gone away again before
    // accept is called.
    set_nonblocking(s);
  } catch (...) {
    ::closesocket(s);
    throw;
  }
  TcpListener listener;
  listener.handle_ = static_cast<std::intptr_t>(s);
  listener.port_ = ::ntohs(addr.sin_port);
  return listener;
}

// The first time-out limits the wait for a client; io_timeout is handed to the new connection for
// its sends and receives. A listening socket counts as readable once a connection is pending.
TcpConnection TcpListener::accept(Seconds timeout, Seconds io_timeout) {
  if (handle_ == -1) throw OsError("Listener ist geschlossen");
  SOCKET s = to_socket(handle_);
  if (!wait_ready(s, Ready::read, timeout)) throw TimeoutError("timed out");
  SOCKET client = ::accept(s, nullptr, nullptr);
  if (client == INVALID_SOCKET) throw socket_error("accept");
  // The accepted socket takes the listener's properties; set its mode anyway
  // so it does not depend on that.
  try {
    set_nonblocking(client);
  } catch (...) {
    ::closesocket(client);
    throw;
  }
  return TcpConnection(static_cast<std::intptr_t>(client), io_timeout);
}

void TcpListener::close() noexcept {
  if (handle_ != -1) {
    ::closesocket(to_socket(handle_));
    handle_ = -1;
  }
}

}  // namespace olvara::platform
