/*
 * Creates libcurl handles, gives them common options, builds string lists and repeats attempts. A
 * caller takes a handle from new_curl_easy, which sees to the global set-up, and then applies
 * set_shared_options to it.
 */
#include "batch/curl_easy.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"

namespace olvara::batch {

CurlEasy new_curl_easy() {
  static std::once_flag once;
  // An exception leaves the flag unset, so the next call tries the set-up again.
  std::call_once(once, [] {
    const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      throw OsError(std::string("HTTP-Client nicht verfuegbar: ") + curl_easy_strerror(rc));
    }
  });
  CurlEasy handle(curl_easy_init());
  if (!handle) throw OsError("HTTP-Client nicht verfuegbar");
  return handle;
}

void set_shared_options(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#if LIBCURL_VERSION_NUM >= 0x075700
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
#endif
}

void append_to_list(CurlList& list, const char* item) {
  // On failure the old list stays owned and intact. On success the old head is usually returned
  // again, so it must be released before the reset, which would otherwise free it.
  curl_slist* longer = curl_slist_append(list.get(), item);
  if (!longer) throw OsError("HTTP-Client nicht verfuegbar: kein Speicher");
  (void)list.release();
  list.reset(longer);
}

int retry_while(int attempts, double pause_seconds, const std::function<bool()>& attempt) {
  const int limit = std::max(1, attempts);
  for (int made = 1;; ++made) {
    if (!attempt() || made == limit) return made;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, pause_seconds)));
  }
}

}  // namespace olvara::batch
