// Portal navigation: moving the one controlled tab from the package list to
// a package's page, its statistics, its log-file page and the download page,
// and deciding when each page is ready. Every step goes through the
// serialised browser commands (browser_commands.hpp); readiness waits poll
// every 0.5 s and end with a TimeoutError carrying their label.
#pragma once

#include <string>
#include <vector>

namespace olvara::batch {

// Time-outs of the readiness waits, in seconds.
inline constexpr double PACKAGE_LIST_TIMEOUT_SECONDS = 15.0;
inline constexpr double PACKAGE_PAGE_TIMEOUT_SECONDS = 15.0;
inline constexpr double LOGFILES_LINK_TIMEOUT_SECONDS = 15.0;
inline constexpr double DOWNLOAD_PAGE_TIMEOUT_SECONDS = 30.0;
// At most this many overlay controls are clicked in a row, with this pause after each.
inline constexpr int OVERLAY_CLOSE_PASSES = 5;
inline constexpr double OVERLAY_CLOSE_PAUSE_SECONDS = 0.4;

// A package link of the package list.
struct LinkEntry {
  std::string text;  // the anchor's text
  std::string href;  // its resolved address, "" when it has none
  bool operator==(const LinkEntry&) const = default;
};

// What the package list showed while it was scrolled through.
struct PageSnapshot {
  std::string text;              // the body text at every position, joined by LF
  std::vector<LinkEntry> links;  // one per cleaned text and address, first sighting first
};

// Where the tab is. All fields are empty when the location could not be read.
struct PageLocation {
  std::string href;
  std::string cID;   // first value of the query key, "" when absent
  std::string node;  // first value of the query key, "" when absent
  std::string readyState;
  bool empty() const { return href.empty() && cID.empty() && node.empty() && readyState.empty(); }
};

// The page-script prelude: clean, textOf, visible, scrollables, scanPage.
std::string normalize_js_helpers();

// Clicks away consent banners and notices: up to five clicks in a row, 0.4 s
// after each. Returns the clicked controls' labels joined by ", ", "" when
// none was clicked. A failing evaluation ends the passes. Never fails.
std::string close_olvara_overlays(int port) noexcept;

// Moves a logged-in tab (its address has a sessionID) to the package list and
// waits until the list shows "Alle Pakete" with at least one package.
// Fails with TimeoutError "package list did not load".
void go_all_packages(int port);

// Scrolls through the package list and collects its text and package links.
// Fails with JsonError when the page's answer is not JSON; evaluation errors
// pass through.
PageSnapshot package_page_snapshot(int port);

// Starts a navigation of the tab to `address`; does not wait.
void navigate(int port, const std::string& address);

// The tab's location; an empty record when the page cannot be evaluated (no
// tab, WebSocket refused or closed) or answers no JSON. Transport failures
// (connection refused, time-out) pass through.
PageLocation current_page_location(int port);

// Navigates to a package link and waits until the package page is ready: the
// tab shows the link's cID with its node (or another node than the package
// list's), or, once the tab has left the page it showed before, the page text
// holds the order number.
// Fails with TimeoutError "package {order_number} did not load".
void open_package(int port, const std::string& link_address, const std::string& order_number);

// Activates the package page's statistics control. Returns its text, or ""
// when there is none.
std::string click_statistic(int port);

// Waits until the statistics page offers the log-file control.
// Fails with TimeoutError "logfiles link did not appear".
void wait_for_logfiles_link(int port);

// Activates the log-file control (counted in RUN_HEALTH logfiles_click_count).
// Returns its text, or "" when there is none.
std::string click_logfiles(int port);

// Waits until the download page's submit control is present (counted in
// RUN_HEALTH download_page_ready_count). Places the window at every check.
// Fails with TimeoutError "logfile download page did not load".
void wait_for_download_button(int port);

}  // namespace olvara::batch
