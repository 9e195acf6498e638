/*
 * Holds the list handling and text checks behind the package actions, as functions that work only
 * on their arguments and return new values. Entries are compared in two ways: merging goes by the
 * exact text, while removal goes by a normalised key, so one removal can drop several spellings.
 * The statistics check turns a page text into a status to store and a message to log.
 */
#include "assistant/package_actions.hpp"

#include <unordered_set>

#include "core/text.hpp"

namespace olvara::assistant {

std::vector<std::string> merge_package_history(const std::vector<std::string>& history,
                                               const std::vector<std::string>& labels) {
  std::vector<std::string> merged;
  std::unordered_set<std::string> seen;
  for (const auto* list : {&history, &labels}) {
    for (const auto& label : *list) {
      // insert() reports true only for a label not seen before. Both lists share the set, so
      // repeats inside the old history are dropped too, not just those between the lists.
      if (seen.insert(label).second) merged.push_back(label);
    }
  }
  return merged;
}

std::vector<std::string> package_list_log_lines(const std::vector<core::OlvaraPackage>& packages,
                                                std::string_view source) {
  std::vector<std::string> lines;
  // The count line is written even for an empty list, which then yields this line alone.
  lines.push_back(std::to_string(packages.size()) + " OLVARA-Pakete aus " + std::string(source) +
                  " übernommen.");
  for (const auto& package : packages) {
    std::string identifiers;
    for (const auto& identifier : package.identifiers) {
      if (!identifiers.empty()) identifiers += ", ";
      identifiers += identifier;
    }
    if (identifiers.empty()) identifiers = "keine Kennung übernommen";
    lines.push_back("Paket: " + package.label() + " - " + identifiers);
  }
  return lines;
}

std::string package_list_status(std::size_t count) {
  return std::to_string(count) + " OLVARA-Pakete übernommen.";
}

bool shows_statistics_button(std::string_view page_text) {
  // \s of the regular expressions misses a few White_Space characters (VT, NEL).
  static const core::text::Regex button(R"(\bstatistik\p{White_Space}+anzeigen\b)",
                                        core::text::Regex::IgnoreCase);
  return button.contains(page_text);
}

StatisticsCheck check_statistics_text(std::string_view page_text, std::string_view package,
                                      std::string_view source) {
  const std::string name(package);
  const std::string where(source);
  if (shows_statistics_button(page_text)) {
    return {std::string(STATUS_STATISTICS_FOUND),
            "Für '" + name + "' ist in " + where + " eine Statistik-Schaltfläche sichtbar."};
  }
  return {std::string(STATUS_STATISTICS_MISSING),
          "Für '" + name + "' wurde in " + where +
              " keine 'Statistik anzeigen'-Schaltfläche gefunden."};
}

std::vector<std::string> history_without_package(const std::vector<std::string>& history,
                                                 std::string_view package) {
  // The key is computed once and each entry's key is compared with it. If nothing matches, the
  // result is a plain copy of the history.
  const std::string removed = core::package_name_key(package);
  std::vector<std::string> kept;
  for (const auto& entry : history) {
    if (core::package_name_key(entry) != removed) kept.push_back(entry);
  }
  return kept;
}

}  // namespace olvara::assistant
