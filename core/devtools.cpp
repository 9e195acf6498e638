// DevTools channel: tab choice, new tabs, single protocol commands and page
// evaluation. The HTTP requests themselves live in devtools_http.cpp.
#include "core/devtools.hpp"

#include <array>
#include <cstdint>

#include "core/error.hpp"
#include "core/portal.hpp"
#include "core/text.hpp"
#include "core/websocket.hpp"

namespace olvara::core {
namespace {

// Time-out of an evaluation's connect and of each single send and receive.
constexpr double EVALUATE_TIMEOUT_SECONDS = 5.0;

std::string member_text(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

Json parse_message(const std::string& message) {
  try {
    return Json::parse(message);
  } catch (const Json::exception& error) {
    throw JsonError(std::string("Ungültige DevTools-Nachricht: ") + error.what());
  }
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Lower-cased parts that a tab's search text must all contain, tier by tier.
const std::vector<std::vector<std::string>>& tab_tiers() {
  // Never destroyed: a screenshot thread may still choose a tab while the
  // process exits.
  static const auto& tiers = *new std::vector<std::vector<std::string>>([] {
    const std::string provider(portal::PROVIDER_NAME_LOWER);
    const std::string package_list = text::to_lower(portal::PACKAGE_LIST_TEXT);
    const std::string entry_node = text::to_lower(std::string(portal::QUERY_NODE) + "=" +
                                                  std::string(portal::NODE_CUSTOMER_ENTRY_PAGE));
    const std::string session = text::to_lower(std::string(portal::QUERY_SESSION_ID) + "=");
    return std::vector<std::vector<std::string>>{
        {provider, package_list, entry_node},
        {provider, std::string(portal::PORTAL_APP_ROUTE)},
        {provider, session},
        {provider},
    };
  }());
  return tiers;
}

}  // namespace

std::string chrome_debug_base(int port) { return "http://127.0.0.1:" + std::to_string(port); }

bool chrome_debug_available(int port) {
  try {
    http_json(chrome_debug_base(port) + std::string(browser::DEVTOOLS_VERSION_PATH), 1.0);
    return true;
  } catch (const Error&) {
    return false;
  }
}

std::vector<Json> chrome_debug_tabs(int port) {
  Json answer;
  try {
    answer = http_json(chrome_debug_base(port) + std::string(browser::DEVTOOLS_LIST_PATH), 2.0);
  } catch (const Error&) {
    return {};
  }
  if (!answer.is_array()) return {};
  return std::vector<Json>(answer.begin(), answer.end());
}

std::optional<Json> choose_olvara_tab(const std::vector<Json>& tabs) {
  std::vector<const Json*> usable;
  std::vector<std::string> search_texts;
  for (const Json& tab : tabs) {
    if (member_text(tab, browser::TARGET_TYPE) != browser::TARGET_TYPE_PAGE) continue;
    if (member_text(tab, browser::TARGET_WS_URL).empty()) continue;
    usable.push_back(&tab);
    search_texts.push_back(text::to_lower(member_text(tab, browser::TARGET_TITLE) + " " +
                                          member_text(tab, browser::TARGET_URL)));
  }
  if (usable.empty()) return std::nullopt;
  for (const auto& parts : tab_tiers()) {
    for (std::size_t i = 0; i < usable.size(); ++i) {
      bool all = true;
      for (const std::string& part : parts) {
        if (search_texts[i].find(part) == std::string::npos) {
          all = false;
          break;
        }
      }
      if (all) return *usable[i];
    }
  }
  return *usable.front();
}

std::string percent_encode_url(std::string_view url) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  // "&", "#" and "%" are escaped too: the endpoint decodes the address once and
  // would otherwise end it at a raw "&" or "#" and undo escapes already in it.
  static constexpr std::string_view KEEP = "_.-~:/?=";
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9');
    if (alnum || KEEP.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0x0F]);
    }
  }
  return out;
}

void open_url_in_debug_chrome(int port, const std::string& url) {
  try {
    http_json(chrome_debug_base(port) + std::string(browser::DEVTOOLS_NEW_TAB_PATH) +
                  percent_encode_url(url),
              2.0, "PUT");
  } catch (const Error&) {
    // The caller only asked for the tab; a browser that cannot open it is not an error here.
  }
}

Json cdp_command(const std::string& ws_url, std::string_view method,
                 const std::optional<Json>& params, double timeout) {
  Json message = Json::object();
  message["id"] = 1;
  message["method"] = std::string(method);
  if (params) message["params"] = *params;

  WebSocketConnection connection = _ws_connect(ws_url, timeout);
  _ws_send_text(connection, dump_compact(message));
  for (;;) {
    Json answer = parse_message(_ws_read_text(connection));
    if (!answer.is_object()) continue;
    auto id = answer.find("id");
    if (id != answer.end() && id->is_number() && *id == 1) return answer;
  }
  // The connection closes with its destructor on every way out.
}

Json evaluation_params(const std::string& script) {
  Json params = Json::object();
  params["expression"] = script;
  params["returnByValue"] = true;
  params["awaitPromise"] = true;
  return params;
}

std::string evaluation_result_text(const Json& answer) {
  if (!answer.is_object()) return {};
  auto outer = answer.find("result");
  if (outer == answer.end() || !outer->is_object()) return {};
  auto remote = outer->find("result");
  if (remote == outer->end() || !remote->is_object()) return {};

  // A promise rejected with an Error: the value is the error object copied
  // without its properties ({}), the exception details hold its description.
  // (find() on a value that is no object finds nothing.)
  if (auto details = outer->find("exceptionDetails"); details != outer->end()) {
    auto exception = details->find("exception");
    if (exception != details->end() && member_text(*exception, "subtype") == "error" &&
        !remote->contains("description")) {
      auto description = exception->find("description");
      if (description != exception->end() && description->is_string()) {
        return description->get<std::string>();
      }
    }
  }
  if (auto value = remote->find("value"); value != remote->end()) {
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "True" : "False";
    return dump_compact(*value);
  }
  if (auto description = remote->find("description"); description != remote->end()) {
    return description->is_string() ? description->get<std::string>() : dump_compact(*description);
  }
  return {};
}

std::string cdp_evaluate(int port, const std::string& script) {
  const std::optional<Json> tab = choose_olvara_tab(chrome_debug_tabs(port));
  if (!tab) throw WebSocketError("Kein steuerbarer Chrome-Tab gefunden.");
  const Json answer =
      cdp_command(member_text(*tab, browser::TARGET_WS_URL), browser::RUNTIME_EVALUATE,
                  evaluation_params(script), EVALUATE_TIMEOUT_SECONDS);
  return evaluation_result_text(answer);
}

std::string chrome_page_text(int port) {
  return cdp_evaluate(port, "document.body ? document.body.innerText : ''");
}

}  // namespace olvara::core
