// libcurl handles for the batch's own transfers (mail, monitoring ping).
// Included only by the .cpp files that speak libcurl; no other header pulls
// curl in.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace olvara::batch {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// A new easy handle, libcurl's global set-up done once per process before
// the first. Fails with OsError "HTTP-Client nicht verfuegbar" (and curl's
// reason when the set-up failed).
CurlEasy new_curl_easy();

// Sets what every transfer of the batch shares: no signals; certificates
// always verified, their revocation checked where the certificate names a
// place to ask, an answer that cannot be had (no such place in a company CA,
// a server out of reach) being no refusal (this matters to Schannel on
// Windows, which asks by default and refuses then; OpenSSL here does not ask);
// and a time limit that ends the attempt also while a name lookup still
// hangs: libcurl's threaded resolver would otherwise wait for the lookup
// before it gives up (libcurl 7.87 and later; the lookup's thread finishes
// on its own).
void set_shared_options(CURL* handle);

// Appends `item` to the list; fails with OsError when no memory is left.
void append_to_list(CurlList& list, const char* item);

// Calls `attempt` up to `attempts` times (at least once), `pause_seconds`
// apart, for as long as it answers that another try may help. Gives the
// number of calls made.
int retry_while(int attempts, double pause_seconds, const std::function<bool()>& attempt);

}  // namespace olvara::batch
