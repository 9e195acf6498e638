// http_json over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace olvara::core {
namespace {

// libcurl's global set-up is done once per process, before the first handle.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      throw OsError(std::string("HTTP-Client nicht verfügbar: ") + curl_easy_strerror(rc));
    }
  });
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One handle per thread, reset before every request: setting up a handle (and
// the event machinery curl builds for its first transfer) costs more than the
// whole loopback request. Connections are never kept (CURLOPT_FORBID_REUSE),
// so every request still opens and closes its own. A plain pointer, freed by
// release_http_thread_handle: no destructor runs at the thread's end.
thread_local CURL* thread_curl = nullptr;
std::atomic<std::size_t> live_handles{0};

CURL* thread_handle() {
  if (!thread_curl) {
    thread_curl = curl_easy_init();
    if (!thread_curl) throw OsError("HTTP-Client nicht verfügbar");
    ++live_handles;
  } else {
    curl_easy_reset(thread_curl);
  }
  return thread_curl;
}

}  // namespace

void release_http_thread_handle() noexcept {
  if (!thread_curl) return;
  curl_easy_cleanup(thread_curl);
  thread_curl = nullptr;
  --live_handles;
}

std::size_t http_thread_handles() noexcept { return live_handles; }

Json http_json(const std::string& url, double timeout, const std::string& method) {
  ensure_curl_initialised();
  CURL* h = thread_handle();

  std::string body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // At least one millisecond: libcurl reads 0 as "no time-out".
  const long timeout_ms = std::max(1L, static_cast<long>(std::ceil(timeout * 1000.0)));
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) throw TimeoutError("Zeitüberschreitung bei " + url);
    throw OsError("HTTP-Anfrage an " + url + " fehlgeschlagen: " + detail);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    throw OsError("HTTP-Fehler " + std::to_string(status) + " bei " + url);
  }

  try {
    if (text::is_valid_utf8(body)) return Json::parse(body);
    return Json::parse(text::decode_utf8_lossy(body));
  } catch (const Json::exception& error) {
    throw JsonError(std::string("Antwort von ") + url + " ist kein JSON: " + error.what());
  }
}

}  // namespace olvara::core
