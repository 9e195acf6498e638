/*
 * Finds a loopback port for the browser's debug endpoint by probing with short TCP connections,
 * where a port that accepts none counts as free.
 */
#include "batch/debug_port.hpp"

#include <string>

#include "batch/run_log.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "platform/tcp.hpp"

namespace olvara::batch {

bool tcp_port_accepts_connection(int port, double timeout) {
  if (port <= 0 || port > 65535) return false;
  try {
    auto connection = platform::TcpConnection::connect(
        "127.0.0.1", static_cast<std::uint16_t>(port), platform::Seconds(timeout));
    connection.close();
    return true;
  } catch (...) {
    return false;
  }
}

int choose_debug_port(int preferred_port, int fallback_count) {
  // Asked first, because a running debug browser also accepts connections and would otherwise look
  // like a foreign occupant.
  if (core::chrome_debug_available(preferred_port)) return preferred_port;
  if (!tcp_port_accepts_connection(preferred_port)) return preferred_port;
  log("Debug-Port " + std::to_string(preferred_port) +
      " ist belegt, antwortet aber nicht als Chrome-Debug-Endpunkt; suche freien Ersatzport");
  // Starts after the preferred port: 9000 with 12 fallbacks tries 9001 to 9012.
  for (int candidate = preferred_port + 1; candidate <= preferred_port + fallback_count;
       ++candidate) {
    if (!tcp_port_accepts_connection(candidate)) {
      log("Nutze Ersatz-Debug-Port " + std::to_string(candidate));
      return candidate;
    }
  }
  throw RuntimeError("Kein freier Chrome-Debug-Port ab " + std::to_string(preferred_port) +
                     " gefunden.");
}

}  // namespace olvara::batch
