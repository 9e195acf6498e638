// The monitoring ping of the batch, in the convention of the common hosted
// and self-hosted cron monitors: "<address>/start" when a run begins,
// "<address>" when it ends with exit code 0, "<address>/fail" otherwise, each
// a POST whose body names the exit code and the run in one line. A monitor
// that misses the success ping raises the alarm, which is what reveals a run
// that never started.
#pragma once

#include <string>
#include <string_view>

namespace olvara::batch {

enum class PingKind { Start, Success, Fail };

// The address for `kind`: `base` (without a final "/") with "/start",
// nothing or "/fail" appended; a query of `base` stays at the end.
//   ("https://m.example/ping/abc", Fail) -> "https://m.example/ping/abc/fail"
//   ("https://m.example/p?k=1", Start)   -> "https://m.example/p/start?k=1"
std::string ping_address(std::string_view base, PingKind kind);

// How pinging tries. Not a user setting: tests shorten the waits.
struct PingRetry {
  double timeout_seconds = 10;  // per attempt
  int attempts = 3;             // the first try and two retries
  double pause_seconds = 2;     // between attempts
};
extern PingRetry PING_RETRY;

struct PingResult {
  bool delivered = false;
  std::string error;  // German, "" when delivered; never quotes the address
  int attempts = 0;
};

// POSTs `body` (text/plain, UTF-8) to the address; http and https only,
// certificates checked, no redirect followed. A status from 200 to 299 is
// delivered. A transport error, a time-out and 5xx/429 answers are tried
// again; another status is final. Never throws.
PingResult send_ping(const std::string& address, const std::string& body,
                     const PingRetry& retry = PING_RETRY);

}  // namespace olvara::batch
