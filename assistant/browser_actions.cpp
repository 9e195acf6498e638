/*
 * Turns what the window supplies into page actions over the DevTools channel, and their results
 * into messages for the window. A script builder puts the arguments into the page script, a
 * controlled_browser function evaluates it on the given port, and an outcome function maps the
 * returned string or an exception to a log line and a status. Nothing is kept between calls except
 * two compiled patterns, so each call is given its port.
 */
#include "assistant/browser_actions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/defaults.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/package.hpp"
#include "core/page_script.hpp"
#include "core/portal.hpp"
#include "core/text.hpp"

namespace olvara::assistant {

namespace scripts {
// Generated from assistant/scripts/*.js.
extern const std::string_view CLOSE_POPUPS_SOURCE;
extern const std::string_view CLICK_TEXT_SOURCE;
}  // namespace scripts

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

// A decimal number as typed: optional sign, ASCII digits with an optional
// fraction and exponent. Infinity, NaN and hexadecimal count as no number;
// an exponent beyond the range of double gives infinity or zero.
std::optional<double> parse_decimal(std::string_view text) {
  // Group 1 is the sign of the number, group 2 that of its exponent. The pattern must match the
  // whole text first because from_chars by itself would also accept "inf" and "nan".
  static const core::text::Regex number(
      R"(([+-]?)(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE]([+-]?)[0-9]+)?)");
  const std::optional<core::text::Match> match = number.full_match(text);
  if (!match) return std::nullopt;
  const bool negative = match->group(1) == "-";
  // from_chars reads a leading minus but rejects a plus, so "+5" is passed on as "5".
  if (match->group(1) == "+") text.remove_prefix(1);
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars reports too large and too small alike and leaves value unset, so the exponent's
  // sign decides: "1e-999" gives 0, "-1e999" gives minus infinity.
  if (error == std::errc::result_out_of_range) {
    if (match->group(2) == "-") return 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int debug_port_from_text(std::string_view field_text) {
  const std::string trimmed = core::text::trim(field_text);
  const std::optional<double> number = parse_decimal(trimmed);
  if (!number) return core::DEFAULT_DEBUG_PORT;
  const double whole = std::trunc(*number);
  // Clamping comes before the cast because converting a double outside the range of int is
  // undefined. "1e999" arrives here as infinity and becomes 65535.
  return static_cast<int>(std::clamp(whole, double{kLowestPort}, double{kHighestPort}));
}

std::string package_click_text(std::string_view package_label) {
  // Only a number at the very end that follows white space is cut: a name "A [1] [2]" becomes "A
  // [1]", while "A[1]" stays whole.
  static const core::text::Regex order_number_at_end(R"(\s+\[\d+\]\s*$)");
  const std::string name = core::normalize_package_name(package_label);
  return core::text::trim(order_number_at_end.replace_all(name, ""));
}

std::string close_popups_script() {
  Json words = Json::array();
  for (std::string_view word : core::portal::POPUP_CLOSE_WORDS) words.push_back(word);
  return core::script_call(scripts::CLOSE_POPUPS_SOURCE, Json{{"closeWords", words}});
}

std::string click_text_script(std::string_view click_text) {
  return core::script_call(scripts::CLICK_TEXT_SOURCE, Json{{"target", std::string(click_text)}});
}

std::string controlled_browser_close_popups(int port) {
  return core::cdp_evaluate(port, close_popups_script());
}

std::string controlled_browser_click_text(int port, std::string_view target_text) {
  // The label is shortened here, so callers pass it in full; shortening it beforehand as well
  // could cut a second bracketed number.
  return core::cdp_evaluate(port, click_text_script(package_click_text(target_text)));
}

std::string read_browser_text(int port) {
  // The returned text is dropped because finding no pop-up is normal here; the page is read either
  // way.
  controlled_browser_close_popups(port);
  return core::chrome_page_text(port);
}

ActionOutcome close_popups_outcome(int port) {
  try {
    const std::string clicked = controlled_browser_close_popups(port);
    // Nothing to close is an ordinary result and stays at Info, whereas an empty result in
    // open_package_outcome is an error.
    if (clicked.empty()) {
      return {LogLevel::Info, "Kein typischer Popup-Schließen-Button gefunden.",
              "Kein Popup erkannt."};
    }
    return {LogLevel::Info, "Popup/Dialog geschlossen: " + clicked, "Popup/Dialog geschlossen."};
  } catch (const std::exception& error) {
    return {LogLevel::Error, "Popup-Prüfung fehlgeschlagen: " + error_text(error),
            "Popup-Prüfung fehlgeschlagen."};
  }
}

ActionOutcome open_package_outcome(int port, std::string_view package) {
  // Messages show the label as given, order number included, although the click searches for the
  // shortened text.
  const std::string name(package);
  try {
    if (controlled_browser_click_text(port, package).empty()) {
      return {LogLevel::Error, "Paket nicht auf der aktuellen Browserseite gefunden: " + name,
              "Paket nicht gefunden."};
    }
    return {LogLevel::Info, "Paket im Browser angeklickt: " + name, "Paket geöffnet: " + name};
  } catch (const std::exception& error) {
    return {LogLevel::Error, "Paket konnte im Browser nicht geöffnet werden: " + error_text(error),
            "Paket öffnen fehlgeschlagen."};
  }
}

ActionOutcome connection_check_outcome(int port) {
  const std::optional<Json> tab = core::choose_olvara_tab(core::chrome_debug_tabs(port));
  if (!tab) {
    return {LogLevel::Error,
            "Keine Verbindung zu steuerbarem Browser auf Port " + std::to_string(port) + ".",
            "Steuerbarer Browser nicht erreichbar."};
  }
  // A missing key gives an empty string, so the line is still written, with nothing on that side
  // of the dash.
  const auto member = [&](std::string_view key) {
    const auto it = tab->find(key);
    return it == tab->end() ? std::string() : json_as_text(*it);
  };
  return {LogLevel::Info,
          "Steuerbarer Browser erreichbar: " + member(core::browser::TARGET_TITLE) + " - " +
              member(core::browser::TARGET_URL),
          "Steuerbarer Browser erreichbar."};
}

}  // namespace olvara::assistant
