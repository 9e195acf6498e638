// The monitoring ping over libcurl.
#include "batch/ping.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "batch/curl_easy.hpp"
#include "core/error.hpp"

namespace olvara::batch {

// Default argument of send_ping, bound by reference, so a change made here applies to later calls
// that pass no retry of their own.
PingRetry PING_RETRY;

namespace {

// curl hands over each piece of the reply here. A return value below the full byte count would
// abort the transfer with a write error, and without a callback the body would go to standard
// output.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct Attempt {
  bool delivered = false;
  bool transient = false;
  std::string error;
};

// The host of an address, for messages: the address itself may carry the
// monitor's secret in its path.
std::string host_of(const std::string& address) {
  const std::size_t start = address.find("://");
  if (start == std::string::npos) return "?";
  const std::size_t from = start + 3;
  const std::size_t end = address.find_first_of("/?#", from);
  std::string host =
      address.substr(from, end == std::string::npos ? std::string::npos : end - from);
  const std::size_t at = host.rfind('@');  // a login in the address stays out too
  return at == std::string::npos ? host : host.substr(at + 1);
}

Attempt ping_once(const std::string& address, const std::string& body, double timeout_seconds) {
  CurlEasy curl = new_curl_easy();
  CURL* h = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  CurlList headers;
  append_to_list(headers, "Content-Type: text/plain; charset=utf-8");
  // At least 1 ms, because curl reads a CURLOPT_TIMEOUT_MS of 0 as no limit at all; 0.0002 s would
  // round to 0.
  const long timeout_ms = std::max(1L, std::lround(timeout_seconds * 1000));

  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  set_shared_options(h);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "OlvaraLogBatch");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // The explicit size sends a body with a NUL byte whole. curl keeps only the pointer from
  // CURLOPT_POSTFIELDS, so body must outlive curl_easy_perform.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  Attempt a;
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    // curl names the whole address in some messages; only its host may show.
    const std::size_t at = detail.find(address);
    if (at != std::string::npos) detail.replace(at, address.size(), host_of(address));
    a.error = rc == CURLE_OPERATION_TIMEDOUT
                  ? "Zeitueberschreitung bei " + host_of(address)
                  : "Verbindung zu " + host_of(address) + " fehlgeschlagen: " + detail;
    // A rejected certificate, an unreadable CA file, a foreign scheme or a malformed address would
    // fail the same way again, so these are final.
    a.transient = rc != CURLE_PEER_FAILED_VERIFICATION && rc != CURLE_SSL_CACERT_BADFILE &&
                  rc != CURLE_UNSUPPORTED_PROTOCOL && rc != CURLE_URL_MALFORMAT;
    return a;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) {
    a.delivered = true;
    return a;
  }
  a.error = host_of(address) + " antwortete mit HTTP-Status " + std::to_string(status);
  if (status >= 300 && status < 400) a.error += " (Weiterleitung wird nicht verfolgt)";
  a.transient = status >= 500 || status == 429;
  return a;
}

}  // namespace

std::string ping_address(std::string_view base, PingKind kind) {
  std::string address(base);
  std::string tail;
  const std::size_t query = address.find_first_of("?#");
  if (query != std::string::npos) {
    tail = address.substr(query);
    address.erase(query);
  }
  while (!address.empty() && address.back() == '/') address.pop_back();
  if (kind == PingKind::Start) address += "/start";
  if (kind == PingKind::Fail) address += "/fail";
  return address + tail;
}

PingResult send_ping(const std::string& address, const std::string& body, const PingRetry& retry) {
  PingResult result;
  result.attempts = retry_while(retry.attempts, retry.pause_seconds, [&] {
    Attempt outcome;
    // An exception leaves transient at false, so it asks for no further try and becomes the error
    // text of the result.
    try {
      outcome = ping_once(address, body, retry.timeout_seconds);
    } catch (const std::exception& e) {
      outcome.error = error_text(e);
    }
    // Each try overwrites the one before, so a success after a failure clears the old error.
    result.delivered = outcome.delivered;
    result.error = outcome.delivered ? std::string() : outcome.error;
    return !outcome.delivered && outcome.transient;
  });
  return result;
}

}  // namespace olvara::batch
