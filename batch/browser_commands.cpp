/*
 * Sends DevTools commands to a browser on a debug port and builds tab clean-up, window placement
 * and shutdown on them. A page or browser command takes the lock, looks up the WebSocket address
 * afresh, sends one message and passes the answer through command_result, which turns a protocol
 * error into an exception. Tab clean-up picks the tab to keep by comparing (rank, id) pairs and
 * leaves the closing to keep_tab. Operations made of several commands take the lock anew for each
 * one, so another thread can get in between.
 */
#include "batch/browser_commands.hpp"

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "batch/url_form.hpp"
#include "core/devtools.hpp"
#include "core/portal.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

namespace olvara::batch {

namespace browser = core::browser;

// The static holds one share until it is destroyed at exit; the mutex lives on as long as a caller
// still holds a returned copy.
std::shared_ptr<std::recursive_mutex> cdp_lock_owner() {
  static const auto owner = std::make_shared<std::recursive_mutex>();
  return owner;
}

std::recursive_mutex& CDP_LOCK = *cdp_lock_owner();

namespace {

// How long a launched browser gets to end after each request.
constexpr platform::Seconds PROCESS_END_WAIT{5.0};

// A missing member, a non-string value and a non-object all give "", so callers test for empty
// instead of catching type errors. The number 12 also gives "", not "12".
std::string member_text(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Invalid UTF-8 is replaced rather than thrown on, so building an error message from a damaged
// answer does not raise a different error.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The answer's "result", or an empty object; a protocol error answer fails.
Json command_result(const Json& answer) {
  // Checked before the result, so an answer carrying an error never passes as a success.
  if (auto error = answer.find("error"); error != answer.end()) throw CdpProtocolError(*error);
  auto result = answer.find("result");
  // Null and missing results become an object too, so a caller can use find() on what it gets, as
  // the window lookup does with "windowId".
  if (result == answer.end() || result->is_null() || (result->is_object() && result->empty())) {
    return Json::object();
  }
  return *result;
}

// Tabs that take part in tab clean-up: type "page" with a non-empty id.
std::vector<Json> page_tabs(int port) {
  std::vector<Json> tabs;
  for (Json& tab : core::chrome_debug_tabs(port)) {
    if (member_text(tab, browser::TARGET_TYPE) != browser::TARGET_TYPE_PAGE) continue;
    // The id is both the argument of the close command and the tie-breaker in sorting, so a tab
    // without one is of no use here.
    if (member_text(tab, browser::TARGET_ID).empty()) continue;
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

Json target_params(const std::string& target_id) {
  Json params = Json::object();
  params["targetId"] = target_id;
  return params;
}

// Closes every tab of `tabs` but `keep_id` and activates `keep_id`; failures are ignored.
void keep_tab(int port, const std::vector<Json>& tabs, const std::string& keep_id) {
  for (const Json& tab : tabs) {
    const std::string id = member_text(tab, browser::TARGET_ID);
    if (id == keep_id) continue;
    // The try sits inside the loop, so one failing tab does not keep the later ones open.
    try {
      browser_command(port, browser::TARGET_CLOSE_TARGET, target_params(id));
    } catch (const std::exception&) {
      // A tab that is already gone or refuses to close does not stop the clean-up.
    }
  }
  try {
    browser_command(port, browser::TARGET_ACTIVATE_TARGET, target_params(keep_id));
  } catch (const std::exception&) {
    // The kept tab stays usable even when it could not be brought forward.
  }
}

}  // namespace

CdpProtocolError::CdpProtocolError(const Json& error, std::source_location where)
    : RuntimeError(compact(error), where) {
  if (error.is_object()) {
    // A code that is not an integer, such as "-32000" sent as text, leaves code_ at 0.
    if (auto code = error.find("code"); code != error.end() && code->is_number_integer()) {
      code_ = code->get<long long>();
    }
    protocol_message_ = member_text(error, "message");
  }
}

std::string eval_js(int port, const std::string& expression) {
  // Held from choosing the tab until its answer is in, not just while sending.
  std::lock_guard lock(CDP_LOCK);
  const std::optional<Json> tab = core::choose_olvara_tab(core::chrome_debug_tabs(port));
  if (!tab) throw WebSocketError("Kein steuerbarer Chrome-Tab gefunden.");
  const Json answer =
      core::cdp_command(member_text(*tab, browser::TARGET_WS_URL), browser::RUNTIME_EVALUATE,
                        core::evaluation_params(expression), CDP_EVALUATE_TIMEOUT_SECONDS);
  // The answer skips command_result on purpose of its text contract: a protocol error comes back
  // as text here, whereas page_command throws it.
  return core::evaluation_result_text(answer);
}

std::string page_text(int port) {
  std::lock_guard lock(CDP_LOCK);
  return core::chrome_page_text(port);
}

Json browser_command(int port, std::string_view method, const std::optional<Json>& params) {
  std::lock_guard lock(CDP_LOCK);
  const Json version = core::http_json(
      core::chrome_debug_base(port) + std::string(browser::DEVTOOLS_VERSION_PATH), 2.0);
  const std::string ws_url = member_text(version, browser::TARGET_WS_URL);
  if (ws_url.empty()) throw RuntimeError("No browser WebSocket URL from Chrome debug endpoint.");
  return command_result(core::cdp_command(ws_url, method, params, CDP_COMMAND_TIMEOUT_SECONDS));
}

Json page_command(int port, std::string_view method, const std::optional<Json>& params) {
  std::lock_guard lock(CDP_LOCK);
  const std::optional<Json> tab = core::choose_olvara_tab(core::chrome_debug_tabs(port));
  if (!tab) throw RuntimeError("No OLVARA page tab on Chrome debug endpoint.");
  return command_result(core::cdp_command(member_text(*tab, browser::TARGET_WS_URL), method, params,
                                          CDP_COMMAND_TIMEOUT_SECONDS));
}

// Both steps need a catch-all, because an exception leaving a noexcept function ends the process.
// The wait polls every 0.25 s for 5 s, at most 20 checks.
void close_debug_browser(int port) noexcept {
  try {
    browser_command(port, browser::BROWSER_CLOSE);
  } catch (...) {
    return;
  }
  try {
    wait_until([port] { return !core::chrome_debug_available(port); }, 5.0,
               "Chrome debug endpoint did not stop", 0.25);
  } catch (...) {
    // A browser that lingers is left to the operating system.
  }
}

void wait_for_chrome(int port, double timeout) {
  wait_until([port] { return core::chrome_debug_available(port); }, timeout,
             "Chrome debug endpoint did not start", 0.5);
}

void stop_launched_browser_process(platform::Process* process, const std::string& label) noexcept {
  try {
    if (process == nullptr || !process->valid()) return;
    if (!process->running()) {
      // The process has already ended, so a zero wait just collects its exit code without
      // blocking.
      const std::optional<int> code = process->wait_for(platform::Seconds(0));
      log("Chrome-Prozess fuer " + label + " ist bereits beendet (Exitcode " +
          (code ? std::to_string(*code) : std::string("unbekannt")) + ")");
      return;
    }
    log("Beende nicht steuerbaren Chrome-Prozess fuer " + label + " (PID " +
        std::to_string(process->id()) + ")");
    process->terminate();
    // A wait that yields an exit code means the process is gone. With both waits used up, the call
    // blocks for about 10 s.
    if (process->wait_for(PROCESS_END_WAIT)) return;
    process->kill();
    if (process->wait_for(PROCESS_END_WAIT)) return;
    log("Chrome-Prozess fuer " + label + " konnte nicht beendet werden: Prozess " +
        std::to_string(process->id()) + " lief nach dem Beenden noch");
  } catch (const std::exception& error) {
    // Logging and building the message can throw as well, and nothing may leave this noexcept
    // function.
    try {
      log("Chrome-Prozess fuer " + label + " konnte nicht beendet werden: " + error.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

bool close_extra_debug_tabs(int port) {
  const std::vector<Json> tabs = page_tabs(port);
  if (tabs.empty()) return false;
  const std::string provider(core::portal::PROVIDER_NAME_LOWER);
  auto sort_key = [&](const Json& tab) {
    const std::string search = core::text::case_fold(member_text(tab, browser::TARGET_TITLE) + " " +
                                                     member_text(tab, browser::TARGET_URL));
    // Rank 0 marks a tab whose case-folded title or address contains the provider name. Keys
    // (1,"A"), (0,"C") and (0,"B") keep "B": rank decides first, then the id.
    const int rank = search.find(provider) != std::string::npos ? 0 : 1;
    return std::make_tuple(rank, member_text(tab, browser::TARGET_ID));
  };
  // Points into tabs, which is const and outlives the loop, so the pointer stays valid until
  // keep_tab has run.
  const Json* kept = &tabs.front();
  for (const Json& tab : tabs) {
    if (sort_key(tab) < sort_key(*kept)) kept = &tab;
  }
  keep_tab(port, tabs, member_text(*kept, browser::TARGET_ID));
  return true;
}

std::string _tab_query_value(const Json& tab, std::string_view name) {
  return query_value(member_text(tab, browser::TARGET_URL), name);
}

bool keep_only_target_tab(int port, const std::string& keep_id) {
  if (keep_id.empty()) return false;
  keep_tab(port, page_tabs(port), keep_id);
  return true;
}

bool activate_single_tab_by_query(int port, const std::string& expected_cid,
                                  const std::string& expected_node) {
  const std::string cid_key(core::portal::QUERY_CUSTOMER_ID);
  const std::string node_key(core::portal::QUERY_NODE);
  std::optional<std::tuple<int, std::string>> best;
  for (const Json& tab : page_tabs(port)) {
    if (_tab_query_value(tab, cid_key) != expected_cid) continue;
    // A different node only lowers the rank; the tab remains a candidate. With node "a" wanted, a
    // tab with node "b" and id "A" gets (1,"A") and one with node "a" and id "B" gets (0,"B"), so
    // "B" is kept.
    const int rank =
        expected_node.empty() || _tab_query_value(tab, node_key) == expected_node ? 0 : 1;
    auto key = std::make_tuple(rank, member_text(tab, browser::TARGET_ID));
    if (!best || key < *best) best = std::move(key);
  }
  if (!best) return false;
  // The tab list is read again there, so tabs opened since the search are closed too.
  return keep_only_target_tab(port, std::get<1>(*best));
}

void reset_debug_browser_to_url(int port, const std::string& url) {
  // Clean-up comes first because page_command chooses its tab from a fresh list, which should by
  // then hold just the kept page.
  if (!close_extra_debug_tabs(port)) {
    core::open_url_in_debug_chrome(port, url);
    return;
  }
  Json params = Json::object();
  params["url"] = url;
  page_command(port, browser::PAGE_NAVIGATE, params);
}

bool normalize_debug_browser_window(int port) {
  // Recorded before the first check, so an early return or an exception still shows as an attempt
  // without success.
  health_set("window_maximize_attempted", true);
  const std::optional<Json> tab = core::choose_olvara_tab(core::chrome_debug_tabs(port));
  if (!tab) return false;
  const std::string target_id = member_text(*tab, browser::TARGET_ID);
  if (target_id.empty()) return false;

  page_command(port, browser::PAGE_BRING_TO_FRONT);
  const Json window =
      browser_command(port, browser::BROWSER_GET_WINDOW_FOR_TARGET, target_params(target_id));
  auto window_id = window.find("windowId");
  if (window_id == window.end() || window_id->is_null()) return false;

  Json restored = Json::object();
  restored["windowId"] = *window_id;
  restored["bounds"] = Json::object();
  // Position and size go with the "normal" state in a command of their own, since the protocol
  // does not accept them together with "maximized".
  restored["bounds"]["windowState"] = "normal";
  restored["bounds"]["left"] = BROWSER_WINDOW_LEFT;
  restored["bounds"]["top"] = BROWSER_WINDOW_TOP;
  restored["bounds"]["width"] = BROWSER_WINDOW_WIDTH;
  restored["bounds"]["height"] = BROWSER_WINDOW_HEIGHT;
  try {
    browser_command(port, browser::BROWSER_SET_WINDOW_BOUNDS, restored);
  } catch (const std::exception&) {
    // A window that cannot be restored may still be maximised.
  }

  Json maximized = Json::object();
  maximized["windowId"] = *window_id;
  maximized["bounds"] = Json::object();
  maximized["bounds"]["windowState"] = "maximized";
  browser_command(port, browser::BROWSER_SET_WINDOW_BOUNDS, maximized);
  // Reached only when the maximising command did not throw; a failed restore before it does not
  // matter.
  health_set("window_maximized", true);
  return true;
}

}  // namespace olvara::batch
