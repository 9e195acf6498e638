// What the assistant does in the controlled browser, apart from its window:
// the port read from the window's field, the text that stands for a package
// on the portal page, the two page scripts (closing pop-ups, clicking a
// package) and the outcome of each browser action as the window reports it
// (one log line and a status text).
//
// Every browser call opens its own DevTools connection (core/devtools.hpp)
// and blocks until the page answers: up to the channel's time-outs for an
// unreachable browser, and for the click script its own running time. None
// of these functions touches shared state, so a caller may run them off the
// window's thread.
#pragma once

#include <string>
#include <string_view>

namespace olvara::assistant {

// The port typed into the window's field as a whole number from 1 to 65535:
// a decimal fraction is cut toward zero, text that is not a number gives
// DEFAULT_DEBUG_PORT, and the value is held to the range.
//   "9224" -> 9224   " 9224.9 " -> 9224   "70000" -> 65535   "0" -> 1
//   "-3.5" -> 1      "abc" -> 9223        "" -> 9223         "1e3" -> 1000
int debug_port_from_text(std::string_view field_text);

// The text that stands for a package on the portal page: the normalised
// label without a trailing order number (" [digits]"), trimmed.
//   "Beispiel GmbH [123456]" -> "Beispiel GmbH"
//   "OLVARA  Web- hosting"   -> "OLVARA Web-hosting"
std::string package_click_text(std::string_view package_label);

// The texts evaluated in the portal tab: the page scripts called with their
// arguments as JSON literals (exposed for tests).
std::string close_popups_script();
std::string click_text_script(std::string_view click_text);

// Runs the pop-up script in the portal tab of the browser on `port`:
// the text of the control it clicked (trimmed, lower case), or "" when no
// visible control carries a close word. Fails with the channel's errors
// (WebSocketError "Kein steuerbarer Chrome-Tab gefunden." without a tab).
std::string controlled_browser_close_popups(int port);

// Runs the click script for package_click_text(target_text) in the portal
// tab: the text of the clicked element, or "" when the target was not found
// at any scroll position. Fails with the channel's errors; a search that
// outlasts a receive time-out fails with TimeoutError while the page may
// still click later.
std::string controlled_browser_click_text(int port, std::string_view target_text);

// The package list's text as the package actions read it: pop-ups closed
// first, then the portal tab's visible text. Either step's error reaches the
// caller.
std::string read_browser_text(int port);

// One browser action as the window reports it.
enum class LogLevel { Info, Error };
struct ActionOutcome {
  LogLevel level = LogLevel::Info;
  std::string log_line;
  std::string status;
  friend bool operator==(const ActionOutcome&, const ActionOutcome&) = default;
};

// "Popups schließen": controlled_browser_close_popups with its log line and
// status; never fails (an error becomes the error line).
ActionOutcome close_popups_outcome(int port);

// The click of "Paket öffnen" for the current package (the window closes
// pop-ups before, with close_popups_outcome); never fails.
ActionOutcome open_package_outcome(int port, std::string_view package);

// "Verbindung prüfen": the portal tab's title and address, or the error line
// when no tab can be had.
ActionOutcome connection_check_outcome(int port);

}  // namespace olvara::assistant
