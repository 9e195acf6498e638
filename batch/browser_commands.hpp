// The batch's serialised operations on the controlled browser: page-script
// evaluation, protocol commands to the portal tab and to the browser, the
// labelled polling wait, tab clean-up, window placement and the ways to close
// the browser.
//
// Every WebSocket exchange with the browser holds CDP_LOCK from the tab list
// (or version document) to the answer, so the run and the screenshot thread
// never talk to the browser at the same time. Each command opens its own
// connection and closes it again; nothing is kept between commands.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/json.hpp"

namespace olvara::platform {
class Process;
}

namespace olvara::batch {

// Held for every WebSocket exchange of the batch with the browser.
// Re-entrant: a thread that holds it may take it again.
extern std::recursive_mutex& CDP_LOCK;
// The owner of CDP_LOCK. The failure recorder's thread keeps a share, so
// that a thread still finishing a screenshot while the process exits never
// locks a destroyed mutex.
std::shared_ptr<std::recursive_mutex> cdp_lock_owner();

// Time-out of a page-script evaluation: connect and every single send and receive.
inline constexpr double CDP_EVALUATE_TIMEOUT_SECONDS = 30.0;
// Time-out of a page or browser command: connect and every single send and receive.
inline constexpr double CDP_COMMAND_TIMEOUT_SECONDS = 5.0;

// Geometry of the restored browser window, in screen pixels.
inline constexpr int BROWSER_WINDOW_LEFT = 80;
inline constexpr int BROWSER_WINDOW_TOP = 40;
inline constexpr int BROWSER_WINDOW_WIDTH = 1280;
inline constexpr int BROWSER_WINDOW_HEIGHT = 900;

// A protocol error answer to a page or browser command. The message is the
// answer's "error" member as compact JSON, e.g.
//   {"code":-32000,"message":"No target with given id found"}
// Its type name stays "RuntimeError".
class CdpProtocolError : public RuntimeError {
 public:
  CdpProtocolError(const Json& error, std::source_location where = std::source_location::current());
  // The protocol's error code (0 when the answer had none) and message.
  long long code() const noexcept { return code_; }
  const std::string& protocol_message() const noexcept { return protocol_message_; }

 private:
  long long code_ = 0;
  std::string protocol_message_;
};

// Evaluates `expression` in the portal tab and returns its result as text:
// a string unchanged, true/false as "True"/"False", a number as sent, the
// description of a thrown error, "" for undefined and for a protocol error.
// A promise is awaited. Fails with WebSocketError "Kein steuerbarer
// Chrome-Tab gefunden." when there is no tab; channel and transport errors
// pass through.
std::string eval_js(int port, const std::string& expression);

// The visible text of the portal tab's page body (five-second time-out per receive).
std::string page_text(int port);

// --- Polling wait -------------------------------------------------------------

namespace detail {

template <class T>
concept HasEmpty = requires(const T& value) {
  { value.empty() } -> std::convertible_to<bool>;
};

// Whether a predicate's result counts as "done": true, a non-empty text or
// container, a non-zero number, a present optional holding such a value, a
// non-null pointer.
template <class T>
bool is_truthy(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_same_v<T, Json>) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.template get<bool>();
    if (value.is_number()) return value != 0;
    if (value.is_string()) return !value.template get_ref<const std::string&>().empty();
    return !value.empty();
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    return value.has_value() && is_truthy(*value);
  } else if constexpr (HasEmpty<T>) {
    return !value.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value != T{};
  } else if constexpr (std::is_pointer_v<T>) {
    return value != nullptr;
  } else {
    return static_cast<bool>(value);
  }
}

}  // namespace detail

// Calls `predicate` until its result is truthy (see detail::is_truthy) and
// returns that first truthy result; sleeps `interval` seconds between calls.
// Fails with TimeoutError(label) once `timeout` seconds of a monotonic clock
// have passed; a time-out of zero or less fails without calling the
// predicate. Errors of the predicate are not caught.
//   wait_until([&] { return page_text(port); }, 15, "page did not load")
template <class Predicate>
auto wait_until(Predicate&& predicate, double timeout, const std::string& label,
                double interval = 0.5) -> std::decay_t<std::invoke_result_t<Predicate&>> {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(timeout > 0 ? timeout : 0.0));
  if (timeout > 0) {
    while (Clock::now() < deadline) {
      auto result = predicate();
      if (detail::is_truthy(result)) return result;
      std::this_thread::sleep_for(std::chrono::duration<double>(interval));
    }
  }
  throw TimeoutError(label);
}

// --- Protocol commands ----------------------------------------------------------

// One command to the browser target (its debugger address from the version
// document). The message is {"id":1,"method":...} plus "params" when given
// (an empty object is still sent). Returns the answer's "result", or an empty
// object when it is missing or empty.
// Fails with RuntimeError "No browser WebSocket URL from Chrome debug
// endpoint." when the version document has no debugger address, with
// CdpProtocolError on an error answer; HTTP and channel errors pass through.
Json browser_command(int port, std::string_view method,
                     const std::optional<Json>& params = std::nullopt);

// The same for the portal tab. Fails with RuntimeError "No OLVARA page tab on
// Chrome debug endpoint." when the tab list has no usable page tab.
Json page_command(int port, std::string_view method,
                  const std::optional<Json>& params = std::nullopt);

// --- Browser lifetime -------------------------------------------------------------

// Sends Browser.close and waits up to 5 s for the endpoint to go. Returns at
// once when the command fails. Never fails.
void close_debug_browser(int port) noexcept;

// Waits until the debug endpoint answers (interval 0.5 s). Fails with
// TimeoutError "Chrome debug endpoint did not start".
void wait_for_chrome(int port, double timeout = 20.0);

// Ends a browser process that this run launched, first asking it to end and
// then killing it, waiting up to 5 s each time; logs what it does. `label`
// names the profile candidate. Nothing happens without a process. Never fails.
void stop_launched_browser_process(platform::Process* process, const std::string& label) noexcept;

// --- Tabs ---------------------------------------------------------------------------

// Keeps one page tab: the first by (portal tab first, then id in character
// order); closes the other page tabs and activates the kept one, ignoring
// failures. False when there is no page tab.
bool close_extra_debug_tabs(int port);

// The first value of query parameter `name` in the tab's "url" (form
// decoding: percent escapes, "+" as blank). "" when the parameter is missing
// or empty, or the tab has no address.
//   {"url":"http://h/p?cID=12&node=a+b#x"}, "node" -> "a b"
std::string _tab_query_value(const Json& tab, std::string_view name);

// Closes every page tab but `keep_id` and activates that one, ignoring
// failures. False (and nothing done) for an empty id.
bool keep_only_target_tab(int port, const std::string& keep_id);

// Keeps the one page tab whose address has cID == expected_cid, preferring
// one whose node equals expected_node (or any when expected_node is empty),
// then the smallest id. False when no tab has that cID.
bool activate_single_tab_by_query(int port, const std::string& expected_cid,
                                  const std::string& expected_node = "");

// Leaves one tab showing `url`: tab clean-up, then Page.navigate in the
// portal tab; with no page tab at all, opens `url` in a new tab instead.
// A failing navigation command reaches the caller.
void reset_debug_browser_to_url(int port, const std::string& url);

// Brings the portal tab to the front and maximises its window (after placing
// it at the restored geometry). Records window_maximize_attempted and, on
// success, window_maximized in RUN_HEALTH. False when there is no portal tab
// or the browser names no window; errors of bringToFront, getWindowForTarget
// and the maximising command reach the caller.
bool normalize_debug_browser_window(int port);

}  // namespace olvara::batch
