// DevTools channel costs: building and parsing frames in memory, reading a
// message through the stream reader, and one whole evaluation against a real
// Chromium (tab list over HTTP, fresh WebSocket connection, answer).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/websocket.hpp"
#include "tests/support/memory_stream.hpp"
#if OLVARA_BENCH_WITH_CHROMIUM
#include "tests/support/chromium.hpp"
#endif

using namespace olvara;
using namespace olvara::core;

namespace {

std::string payload_of(std::size_t size) {
  std::string text(size, 'x');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// A server frame (unmasked) as the browser sends it.
std::string server_frame(const std::string& payload) {
  std::string frame = encode_client_frame(WS_OPCODE_TEXT, payload, {0, 0, 0, 0});
  const std::size_t header = frame.size() - payload.size();
  frame[1] = static_cast<char>(static_cast<std::uint8_t>(frame[1]) & 0x7F);  // no mask bit
  frame.erase(header - 4, 4);                                                // no key
  return frame;
}

void SizeArgs(benchmark::internal::Benchmark* b) {
  for (long size : {16L, 125L, 4096L, 65536L, 1L << 20}) b->Arg(size);
}

void BM_EncodeClientFrame(benchmark::State& state) {
  const std::string payload = payload_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode_client_frame(WS_OPCODE_TEXT, payload, {1, 2, 3, 4}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_EncodeClientFrame)->Apply(SizeArgs);

void BM_DecodeMaskedFrame(benchmark::State& state) {
  const std::string payload = payload_of(static_cast<std::size_t>(state.range(0)));
  const std::string frame = encode_client_frame(WS_OPCODE_TEXT, payload, {1, 2, 3, 4});
  for (auto _ : state) benchmark::DoNotOptimize(decode_frame(frame));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeMaskedFrame)->Apply(SizeArgs);

// The reader as cdp_evaluate uses it: header, payload, UTF-8 check.
void BM_ReadTextFromStream(benchmark::State& state) {
  const std::string frame = server_frame(payload_of(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    WebSocketConnection connection(std::make_unique<test::MemoryStream>(frame));
    benchmark::DoNotOptimize(_ws_read_text(connection));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_ReadTextFromStream)->Apply(SizeArgs);

// The browser the round-trip benchmarks talk to: the one whose DevTools port
// OLVARA_BENCH_CHROMIUM_PORT names (bench/cdp/compare.sh starts it, so that a
// reference client can use the same browser), else, in builds with the test
// support library, one started here.
int chromium_port(std::string& failure) {
  if (const char* port = std::getenv("OLVARA_BENCH_CHROMIUM_PORT"); port && *port) {
    return std::atoi(port);
  }
#if OLVARA_BENCH_WITH_CHROMIUM
  static std::string start_failure;
  static std::unique_ptr<test::Chromium> browser = [] {
    try {
      return test::Chromium::start();
    } catch (const std::exception& e) {
      start_failure = e.what();
      return std::unique_ptr<test::Chromium>();
    }
  }();
  failure = start_failure;
  return browser ? browser->port() : 0;
#else
  failure = "OLVARA_BENCH_CHROMIUM_PORT ist nicht gesetzt";
  return 0;
#endif
}

// The port, or 0 after marking the benchmark skipped.
int chromium_or_skip(benchmark::State& state) {
  std::string failure;
  const int port = chromium_port(failure);
  if (port == 0) state.SkipWithError(("Chromium nicht verfügbar: " + failure).c_str());
  return port;
}

// One evaluation from scratch: "/json/list", tab choice, connect, handshake,
// command, answer, close.
void BM_CdpEvaluateRoundTrip(benchmark::State& state) {
  const int port = chromium_or_skip(state);
  if (port == 0) return;
  for (auto _ : state) {
    if (cdp_evaluate(port, "6 * 7") != "42") state.SkipWithError("falsches Ergebnis");
  }
}
BENCHMARK(BM_CdpEvaluateRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Its parts: the tab list over HTTP ...
void BM_TabList(benchmark::State& state) {
  const int port = chromium_or_skip(state);
  if (port == 0) return;
  for (auto _ : state) benchmark::DoNotOptimize(chrome_debug_tabs(port));
}
BENCHMARK(BM_TabList)->Unit(benchmark::kMillisecond)->UseRealTime();

// ... and connect, handshake and close of a tab's debugger address.
void BM_WsConnect(benchmark::State& state) {
  const int port = chromium_or_skip(state);
  if (port == 0) return;
  const auto tab = choose_olvara_tab(chrome_debug_tabs(port));
  if (!tab) {
    state.SkipWithError("kein Tab");
    return;
  }
  const std::string ws_url = tab->value("webSocketDebuggerUrl", std::string());
  for (auto _ : state) benchmark::DoNotOptimize(_ws_connect(ws_url));
}
BENCHMARK(BM_WsConnect)->Unit(benchmark::kMillisecond)->UseRealTime();

// The liveness probe alone.
void BM_DebugEndpointProbe(benchmark::State& state) {
  const int port = chromium_or_skip(state);
  if (port == 0) return;
  for (auto _ : state) benchmark::DoNotOptimize(chrome_debug_available(port));
}
BENCHMARK(BM_DebugEndpointProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
