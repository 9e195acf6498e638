// The package actions' rules that need no window: merging a taken-over
// package list into the window's list, the log lines of a take-over, the
// statistics check of a page text, and removing an entry from the list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/package.hpp"

namespace olvara::assistant {

// Where a package or package list came from, as the log lines name it.
inline constexpr std::string_view SOURCE_CONTROLLED_BROWSER = "steuerbarem Browser";
inline constexpr std::string_view SOURCE_CLIPBOARD = "Zwischenablage";
inline constexpr std::string_view SOURCE_BROWSER_WINDOW = "OLVARA-Browserfenster";

// Package status values recorded by the statistics check.
inline constexpr std::string_view STATUS_STATISTICS_FOUND = "Statistik anzeigen gefunden";
inline constexpr std::string_view STATUS_STATISTICS_MISSING = "Keine Statistik anzeigen gefunden";

// The old list followed by the new labels, exact repeats removed (the first
// occurrence stays; letter case counts, so "A" and "a" both stay).
//   {"A", "B"} + {"b", "A", "C"} -> {"A", "B", "b", "C"}
std::vector<std::string> merge_package_history(const std::vector<std::string>& history,
                                               const std::vector<std::string>& labels);

// The log lines of a taken-over package list: the count with its source,
// then one line per package with its identifiers.
//   "2 OLVARA-Pakete aus Zwischenablage übernommen."
//   "Paket: OLVARA Basic [12345678] - a.de, b.de"
//   "Paket: OLVARA Mail - keine Kennung übernommen"
std::vector<std::string> package_list_log_lines(const std::vector<core::OlvaraPackage>& packages,
                                                std::string_view source);
// "{count} OLVARA-Pakete übernommen."
std::string package_list_status(std::size_t count);

// True when the text holds the words "statistik" and "anzeigen" in this
// order, each a whole word, separated by white space only, in any letter case.
//   "Statistik   anzeigen" / "STATISTIK\nANZEIGEN" -> true
//   "Statistikanzeigen" / "Statistik: anzeigen" / "Statistiken anzeigen" -> false
bool shows_statistics_button(std::string_view page_text);

// The statistics check's status (one of the two STATUS_STATISTICS_ values)
// and its message for the package and the source of the text.
struct StatisticsCheck {
  std::string status;
  std::string message;
  friend bool operator==(const StatisticsCheck&, const StatisticsCheck&) = default;
};
StatisticsCheck check_statistics_text(std::string_view page_text, std::string_view package,
                                      std::string_view source);

// The entries that do not name `package`: compared after normalising
// (normalize_package_name) and full case folding; kept entries are not
// rewritten.
//   {"Shop", "SHOP ", "Blog"} without "shop" -> {"Blog"}
std::vector<std::string> history_without_package(const std::vector<std::string>& history,
                                                 std::string_view package);

}  // namespace olvara::assistant
