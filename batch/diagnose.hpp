// Diagnose mode: walks every package like a download run, down to the
// download form, downloads nothing, and reports how far recognition got and
// which clickable texts the last page showed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace olvara::batch {

inline constexpr std::string_view DIAGNOSE_REPORT_JSON_NAME = "olvara_erkennung_pruefung.json";
inline constexpr std::string_view DIAGNOSE_REPORT_TXT_NAME = "olvara_erkennung_pruefung.txt";

struct ControlCheckResult {
  std::string package;
  std::string order_number;
  std::string status;  // "ok", "no_statistics" or "error"
  std::string detail;
  std::string statistic;
  std::string logfiles;
  std::string download_form;
  std::vector<std::string> controls;

  bool operator==(const ControlCheckResult&) const = default;
};

// The clickable texts of the current page, at most `limit`. Never fails: a
// failure gives the single entry "Klicktexte konnten nicht gelesen werden: ...".
std::vector<std::string> visible_controls(int port, std::size_t limit = 80) noexcept;

// One result per package, in package order. Errors of opening the package
// list and of the first snapshot end the walk.
std::vector<ControlCheckResult> diagnose_controls(int port, const std::filesystem::path& root);

// Writes both recognition report files; file errors reach the caller.
void write_diagnose_reports(const std::filesystem::path& root,
                            const std::vector<ControlCheckResult>& results);

}  // namespace olvara::batch
