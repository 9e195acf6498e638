// The DevTools channel: HTTP requests to the browser's loopback debug
// endpoint, the choice of the portal tab, and single protocol commands over
// a fresh WebSocket connection each (see websocket.hpp).
//
// Nothing is kept between calls, so every function may be called from several
// threads at once; serialising commands is the caller's business.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace olvara::core {

// Sends one request without a body and returns the answer parsed as JSON.
// The time-out bounds the whole request (connect and answer). The body is
// decoded as UTF-8 with ill-formed bytes replaced by U+FFFD. No proxy is used.
// Fails with:
//   TimeoutError  the time-out ran out
//   OsError       no connection, no HTTP answer, or a status of 400 and above
//   JsonError     the body is not JSON
Json http_json(const std::string& url, double timeout = 2.0, const std::string& method = "GET");

// Frees the calling thread's HTTP client handle that `http_json` keeps for
// the thread's later requests; the next request makes a new one. A thread
// other than the main thread that called `http_json` calls this before it
// ends: the handle is not freed by the thread's end (with MinGW's
// thread-local storage, a destructor that runs at a thread's end may find
// its object's memory already freed). Never fails.
void release_http_thread_handle() noexcept;

// How many HTTP client handles `http_json` keeps for threads right now, all
// threads together: a thread's first request makes one,
// release_http_thread_handle frees it. Tests check with it that worker
// threads free theirs.
std::size_t http_thread_handles() noexcept;

// "http://127.0.0.1:{port}".
std::string chrome_debug_base(int port);

// True when "/json/version" answers with JSON within 1 second; false on any
// failure of the request.
bool chrome_debug_available(int port);

// The tab list ("/json/list", 2 seconds): the array's elements, or an empty
// list when the request fails or the answer is not an array.
std::vector<Json> chrome_debug_tabs(int port);

// Chooses the portal tab among the page tabs that have a debugger address.
// Search text: lower-cased "{title} {url}". First match in list order of:
//   1. "olvara", "alle pakete" and "node=kds_customerentrypage"
//   2. "olvara" and "#/skl"
//   3. "olvara" and "sessionid="
//   4. "olvara"
// then the first usable tab; nothing when no tab is usable.
std::optional<Json> choose_olvara_tab(const std::vector<Json>& tabs);

// Percent-encodes every UTF-8 byte except ASCII letters, digits and
// "_.-~:/?=", with upper-case hex, for "/json/new?", which decodes its query
// once: "&", "#" and existing escapes arrive as they were.
//   "http://h/a b+ü?x=1&y=%41#f" -> "http://h/a%20b%2B%C3%BC?x=1%26y=%2541%23f"
std::string percent_encode_url(std::string_view url);

// Opens `url` in a new tab ("PUT /json/new?{encoded url}", 2 seconds).
// Failures of the request are ignored.
void open_url_in_debug_chrome(int port, const std::string& url);

// One protocol command over its own connection: connect (time-out per
// connect, send and receive), send {"id":1,"method":...[,"params":...]},
// read messages until the one with "id" 1, close. Returns that whole answer,
// so the caller sees "result" or "error". Without `params` the message has no
// "params" member. Messages that are not JSON fail with JsonError; messages
// with another or no "id" are skipped.
Json cdp_command(const std::string& ws_url, std::string_view method,
                 const std::optional<Json>& params, double timeout);

// Parameters of a Runtime.evaluate of `script`: expression, returnByValue
// true, awaitPromise true.
Json evaluation_params(const std::string& script);

// The text of an evaluation answer's "result"/"result":
//   "value" string -> unchanged     true/false -> "True"/"False"
//   "value" number -> as sent       null, array, object -> compact JSON
//   no "value" but "description" -> the description (a thrown error)
//   a promise rejected with an Error -> the error's description
//   neither, or a protocol error -> ""
std::string evaluation_result_text(const Json& answer);

// Evaluates `script` in the portal tab (5-second time-out per receive) and
// returns evaluation_result_text of the answer.
// Fails with WebSocketError "Kein steuerbarer Chrome-Tab gefunden." when no
// tab is usable; channel and transport errors pass through.
std::string cdp_evaluate(int port, const std::string& script);

// The portal tab's visible body text.
std::string chrome_page_text(int port);

}  // namespace olvara::core
