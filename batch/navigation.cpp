/*
 * Drives one browser tab by evaluating page scripts through a debugger port. Each script gets its
 * texts and keys as JSON built here from the portal constants, and its answer comes back as a
 * string that is read as a boolean, a label or JSON. The waits repeat their check through
 * wait_until and close overlays in each pass, since a banner may come up late. A run goes from the
 * package list to a package, its statistics, the log-file control and the download page, each wait
 * coming before the step that needs its page.
 */
#include "batch/navigation.hpp"

#include <array>
#include <chrono>
#include <thread>

#include "batch/browser_commands.hpp"
#include "batch/page_scripts.hpp"
#include "batch/run_health.hpp"
#include "batch/url_form.hpp"
#include "core/error.hpp"
#include "core/package.hpp"
#include "core/portal.hpp"
#include "core/text.hpp"

namespace olvara::batch {

namespace portal = core::portal;

namespace {

// A page script's boolean answer: "True" from the browser, or any spelling of true.
bool is_true(const std::string& answer) {
  // Case and surrounding blanks do not count: "True" and " true" pass, while "1" and an empty
  // answer do not.
  return core::text::to_lower(core::text::trim(answer)) == "true";
}

// A missing member and one that is not a text both read as "", so callers need no checks of their
// own.
std::string text_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

Json parse_answer(const std::string& answer) {
  try {
    // An empty answer is read as an object without members instead of failing to parse.
    return Json::parse(answer.empty() ? std::string("{}") : answer);
  } catch (const Json::exception& error) {
    throw JsonError(std::string("Seitenskript lieferte kein JSON: ") + error.what());
  }
}

Json json_strings(auto const& texts) {
  Json list = Json::array();
  for (std::string_view text : texts) list.push_back(std::string(text));
  return list;
}

Json overlay_texts() {
  Json texts = Json::object();
  texts["contains"] =
      json_strings(std::array{portal::OVERLAY_AGREE_AND_CLOSE, portal::OVERLAY_ACCEPT_ALL});
  texts["equals"] = json_strings(portal::OVERLAY_EXACT_TEXTS);
  texts["ariaEquals"] = json_strings(std::array{portal::OVERLAY_CLOSE});
  return texts;
}

Json location_keys() {
  Json keys = Json::object();
  keys["customer"] = std::string(portal::QUERY_CUSTOMER_ID);
  keys["node"] = std::string(portal::QUERY_NODE);
  return keys;
}

std::string node_link(std::string_view node) {
  return std::string(portal::QUERY_NODE) + "=" + std::string(node);
}

// Probe and click share the link and label, so the control that the wait finds is the one the
// click looks for.
Json logfiles_keys(std::string_view mode) {
  Json keys = Json::object();
  keys["mode"] = std::string(mode);
  keys["link"] = node_link(portal::NODE_LOGFILE_DOWNLOAD);
  keys["label"] = std::string(portal::LOGFILES_CONTROL_TEXT);
  return keys;
}

// The text alone is not enough: without one parsed package the list counts as still loading. An
// account with no packages therefore ends in the time-out.
bool shows_package_list(const std::string& text) {
  return text.find(portal::PACKAGE_LIST_TEXT) != std::string::npos &&
         !core::parse_olvara_packages(text).empty();
}

}  // namespace

std::string normalize_js_helpers() { return std::string(scripts::PRELUDE_SOURCE); }

std::string close_olvara_overlays(int port) noexcept {
  // Declared outside the try block so that labels collected before a failure are still returned.
  std::string clicked;
  try {
    const std::string script = page_script(PageScript::OverlayCloser, overlay_texts());
    for (int pass = 0; pass < OVERLAY_CLOSE_PASSES; ++pass) {
      std::string label;
      try {
        label = eval_js(port, script);
      } catch (const std::exception&) {
        // Ends the passes but keeps the earlier labels; a failed evaluation here is not passed on
        // to the caller's wait.
        break;
      }
      if (core::text::trim(label).empty()) break;
      if (!clicked.empty()) clicked += ", ";
      clicked += label;
      // Gives the page time to remove the clicked overlay; the next pass could otherwise find the
      // same control again.
      std::this_thread::sleep_for(std::chrono::duration<double>(OVERLAY_CLOSE_PAUSE_SECONDS));
    }
  } catch (...) {
    // Closing overlays is a courtesy to the page; it never stops a run.
  }
  return clicked;
}

void go_all_packages(int port) {
  Json keys = Json::object();
  keys["session"] = std::string(portal::QUERY_SESSION_ID);
  keys["customer"] = std::string(portal::QUERY_CUSTOMER_ID);
  keys["listCustomer"] = std::string(portal::PACKAGE_LIST_CUSTOMER_ID);
  keys["node"] = std::string(portal::QUERY_NODE);
  keys["listNode"] = std::string(portal::NODE_CUSTOMER_ENTRY_PAGE);
  // The script's answer is not used; whether the move worked shows in the wait below.
  eval_js(port, page_script(PageScript::PackageList, keys));

  wait_until(
      [port] {
        activate_single_tab_by_query(port, std::string(portal::PACKAGE_LIST_CUSTOMER_ID),
                                     std::string(portal::NODE_CUSTOMER_ENTRY_PAGE));
        close_olvara_overlays(port);
        return shows_package_list(page_text(port));
      },
      PACKAGE_LIST_TIMEOUT_SECONDS, "package list did not load");
}

PageSnapshot package_page_snapshot(int port) {
  Json keys = Json::object();
  keys["linkPrefix"] = std::string(portal::PACKAGE_LINK_PREFIX);
  keys["addressParts"] = Json::array(
      {std::string(portal::QUERY_CUSTOMER_ID) + "=", std::string(portal::QUERY_NODE) + "="});
  const Json answer = parse_answer(eval_js(port, page_script(PageScript::PackageSnapshot, keys)));

  PageSnapshot snapshot;
  snapshot.text = text_member(answer, "text");
  // An answer without a links array gives a snapshot with text only, not an error.
  if (auto links = answer.find("links"); links != answer.end() && links->is_array()) {
    for (const Json& link : *links) {
      snapshot.links.push_back({text_member(link, "text"), text_member(link, "href")});
    }
  }
  return snapshot;
}

void navigate(int port, const std::string& address) {
  eval_js(port, page_script(PageScript::Navigate, address));
}

PageLocation current_page_location(int port) {
  Json answer;
  try {
    answer = parse_answer(eval_js(port, page_script(PageScript::PageLocation, location_keys())));
  } catch (const WebSocketError&) {
    // An empty location fails the readyState test in open_package, so a tab caught between two
    // pages is polled again instead of ending the wait.
    return {};
  } catch (const ValueError&) {
    // Not JSON (JsonError), or a debugger address that cannot be used.
    return {};
  }
  return {text_member(answer, "href"), text_member(answer, "cID"), text_member(answer, "node"),
          text_member(answer, "readyState")};
}

// Readiness is judged by the address first, then by the page text. If the link has cID 7 and node
// 20, a tab at cID 7 and node 20 passes, and so does cID 7 with node 31, unless 31 is the package
// list's node. In other cases the order number must be found in the text.
void open_package(int port, const std::string& link_address, const std::string& order_number) {
  std::string expected_cid;
  std::string expected_node;
  if (const SplitUrl link = split_url(link_address); link.query) {
    for (const auto& [name, value] : parse_form_query(*link.query, false)) {
      // When a key occurs more than once, its first value that is not empty wins.
      if (name == portal::QUERY_CUSTOMER_ID && expected_cid.empty()) expected_cid = value;
      if (name == portal::QUERY_NODE && expected_node.empty()) expected_node = value;
    }
  }

  // Right after the navigation starts, the tab still shows the package list,
  // which lists every order number. The text test may only count once the tab
  // shows another address than it did before (unless that was the link itself).
  const std::string address_before = current_page_location(port).href;
  navigate(port, link_address);

  wait_until(
      [&] {
        // Without a cID in the link there is nothing to pick the tab by, so the step is left out.
        if (!expected_cid.empty()) activate_single_tab_by_query(port, expected_cid, expected_node);
        close_olvara_overlays(port);
        const PageLocation location = current_page_location(port);
        // "interactive" is enough: the document is parsed by then, even if images are still
        // loading. An unreadable location has an empty readyState and also waits here.
        if (location.readyState != "complete" && location.readyState != "interactive") {
          return false;
        }
        if (!expected_cid.empty() && expected_cid == location.cID) {
          // The link's own node is accepted even if it is the package list's node, which the next
          // test excludes.
          if (!expected_node.empty() && expected_node == location.node) return true;
          if (!location.node.empty() && location.node != portal::NODE_CUSTOMER_ENTRY_PAGE) {
            return true;
          }
        }
        const bool left_previous_page =
            location.href != address_before || address_before == link_address;
        // An empty order number has to stop here, because find("") matches any text and would pass
        // any page.
        if (!left_previous_page || order_number.empty()) return false;
        return page_text(port).find(order_number) != std::string::npos;
      },
      PACKAGE_PAGE_TIMEOUT_SECONDS, "package " + order_number + " did not load");
}

std::string click_statistic(int port) {
  Json keys = Json::object();
  keys["show"] = std::string(portal::STATISTIC_SHOW_TEXT);
  keys["manage"] = std::string(portal::STATISTIC_MANAGE_TEXT);
  keys["link"] = node_link(portal::NODE_STATISTIC);
  return core::text::trim(eval_js(port, page_script(PageScript::StatisticControl, keys)));
}

void wait_for_logfiles_link(int port) {
  const std::string script = page_script(PageScript::LogfilesControl, logfiles_keys("probe"));
  wait_until(
      [&] {
        close_olvara_overlays(port);
        return is_true(eval_js(port, script));
      },
      LOGFILES_LINK_TIMEOUT_SECONDS, "logfiles link did not appear");
}

std::string click_logfiles(int port) {
  std::string answer =
      eval_js(port, page_script(PageScript::LogfilesControl, logfiles_keys("activate")));
  // A click is counted only if a control answered. The label is returned untrimmed, unlike that of
  // click_statistic.
  if (!core::text::trim(answer).empty()) health_increment("logfiles_click_count");
  return answer;
}

void wait_for_download_button(int port) {
  Json keys = Json::object();
  keys["control"] = std::string(portal::LOGFILE_DOWNLOAD_CONTROL_TEXT);
  const std::string script = page_script(PageScript::DownloadButton, keys);
  wait_until(
      [&] {
        close_olvara_overlays(port);
        normalize_debug_browser_window(port);
        return is_true(eval_js(port, script));
      },
      DOWNLOAD_PAGE_TIMEOUT_SECONDS, "logfile download page did not load");
  // A time-out throws past this line, so the count covers only pages that became ready.
  health_increment("download_page_ready_count");
}

}  // namespace olvara::batch
