// Choice of the loopback port of the controlled browser's debug endpoint.
#pragma once

namespace olvara::batch {

// True when something on 127.0.0.1:port accepts a TCP connection within the
// time-out; false on refusal, time-out or any other error.
bool tcp_port_accepts_connection(int port, double timeout = 0.4);

// The preferred port when a browser's debug endpoint answers there or when it
// is free; otherwise the first of the next `fallback_count` ports that accepts
// no connection (logged). Fails with RuntimeError
// "Kein freier Chrome-Debug-Port ab {port} gefunden." when all are taken.
int choose_debug_port(int preferred_port, int fallback_count = 12);

}  // namespace olvara::batch
