/*
 * Walks through the packages of the portal in the controlled browser and checks whether the way to
 * the log download is recognised, without starting a download. diagnose_controls opens the package
 * list, runs check_package for one package after another and returns to the list in between. The
 * steps share the one browser page behind the port, so their order matters: each works on the page
 * that the step before left open. The results then go to write_diagnose_reports, which writes them
 * as JSON and as text.
 */
#include "batch/diagnose.hpp"

#include <chrono>
#include <thread>

#include "batch/browser_commands.hpp"
#include "batch/log_download.hpp"
#include "batch/navigation.hpp"
#include "batch/page_scripts.hpp"
#include "batch/reports.hpp"
#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "batch/run_loop.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json_text.hpp"
#include "platform/file_tree.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

inline constexpr std::size_t SCRIPT_CONTROL_LIMIT = 80;
inline constexpr std::size_t TEXT_REPORT_CONTROL_LIMIT = 30;

// Follows package link, statistic, logfiles and download form, and returns at the first step that
// is not recognised. The status is then "error", except that a missing statistic gives
// "no_statistics", since a package may have none.
ControlCheckResult check_package(int port, const core::OlvaraPackage& package,
                                 std::vector<LinkEntry>& links) {
  ControlCheckResult result;
  result.package = package.label();
  result.order_number = package.order_number;

  std::string link = find_link_with_refresh(port, links, package.name);
  if (link.empty()) {
    result.status = "error";
    result.detail = "Paket-Link nicht gefunden.";
    result.controls = visible_controls(port);
    return result;
  }

  open_package(port, link, package.order_number);
  // Read before the click, which may change the page: if the statistic is not found, the report
  // shows the texts among which it was searched. The two later lists are taken for the same
  // reason.
  std::vector<std::string> package_controls = visible_controls(port);
  result.statistic = click_statistic(port);
  if (result.statistic.empty()) {
    result.status = "no_statistics";
    result.detail =
        "Keine Statistik-Funktion erkannt. Wenn dieses Paket keine Statistik besitzt, ist das in "
        "Ordnung.";
    result.controls = std::move(package_controls);
    return result;
  }

  wait_for_logfiles_link(port);
  std::vector<std::string> statistic_controls = visible_controls(port);
  result.logfiles = click_logfiles(port);
  if (result.logfiles.empty()) {
    result.status = "error";
    result.detail = "Statistik erkannt, aber Logfiles-Link nicht erkannt.";
    result.controls = std::move(statistic_controls);
    return result;
  }

  normalize_debug_browser_window(port);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  wait_for_download_button(port);
  std::vector<std::string> download_controls = visible_controls(port);
  DownloadForm form = download_form(port);
  if (form.action.empty()) {
    result.status = "error";
    result.detail = "Logfiles-Seite erkannt, aber Downloadformular nicht erkannt.";
    result.controls = std::move(download_controls);
    return result;
  }
  std::string filename = suggested_log_filename(port);
  result.status = "ok";
  result.detail = "Erkennung funktioniert. Erwarteter Dateiname: " + filename;
  result.download_form = form.action;
  result.controls = std::move(download_controls);
  return result;
}

}  // namespace

// Must not throw, because it is also called while a failure is being recorded. An error is
// returned as the single entry of the list, so it appears in the report in place of the texts.
std::vector<std::string> visible_controls(int port, std::size_t limit) noexcept {
  try {
    std::string answer =
        eval_js(port, page_script(PageScript::VisibleControls, SCRIPT_CONTROL_LIMIT));
    // An empty answer from the page counts as an empty list, since the parser would reject an
    // empty text.
    Json entries = Json::parse(answer.empty() ? std::string("[]") : answer);
    if (!entries.is_array()) throw ValueError("Klicktexte sind keine Liste");
    std::vector<std::string> controls;
    for (const auto& entry : entries) {
      // The script is given its own fixed limit of 80; the caller's limit is applied here and can
      // only shorten the list further.
      if (controls.size() >= limit) break;
      controls.push_back(entry.is_string() ? entry.get<std::string>() : entry.dump());
    }
    return controls;
  } catch (const std::exception& e) {
    // Building the message can itself fail, for instance for lack of memory; without this inner
    // try the exception would leave a noexcept function and end the program.
    try {
      return {"Klicktexte konnten nicht gelesen werden: " + format_error(e)};
    } catch (...) {
      return {};
    }
  } catch (...) {
    return {};
  }
}

std::vector<ControlCheckResult> diagnose_controls(int port, const fs::path& root) {
  platform::create_folders(root);
  log("Diagnose: Paketliste oeffnen");
  go_all_packages(port);
  PageSnapshot snapshot = package_page_snapshot(port);
  std::vector<core::OlvaraPackage> packages = packages_to_walk(root, snapshot.text);
  health_set("package_count", static_cast<std::int64_t>(packages.size()));
  log("Diagnose: " + std::to_string(packages.size()) + " Paket(e) gefunden");

  // The links are moved out of the snapshot, whose text was already used above. The one list then
  // serves all packages and is passed by reference.
  std::vector<LinkEntry> links = std::move(snapshot.links);
  std::vector<ControlCheckResult> results;
  for (const auto& package : packages) {
    log("Diagnose Paket: " + package.label());
    // A failure in one package becomes an "error" entry, so the remaining packages are still
    // checked and the list keeps one result per package, in order.
    try {
      results.push_back(check_package(port, package, links));
    } catch (const std::exception& e) {
      ControlCheckResult failed;
      failed.package = package.label();
      failed.order_number = package.order_number;
      failed.status = "error";
      failed.detail = format_error(e);
      failed.controls = visible_controls(port);
      results.push_back(std::move(failed));
    }
    // Brings the browser back to the list for the next package. A failure here is swallowed so
    // that the results gathered so far are not lost.
    try {
      go_all_packages(port);
    } catch (...) {
    }
  }
  return results;
}

void write_diagnose_reports(const fs::path& root, const std::vector<ControlCheckResult>& results) {
  Json list = Json::array();
  for (const auto& r : results) {
    list.push_back(Json{{"package", r.package},
                        {"order_number", r.order_number},
                        {"status", r.status},
                        {"detail", r.detail},
                        {"statistic", r.statistic},
                        {"logfiles", r.logfiles},
                        {"download_form", r.download_form},
                        {"controls", r.controls}});
  }
  // Written before the text report, so it is already in place if the second write fails. It holds
  // all collected controls, whereas the text report stops at 30 per package.
  core::write_file_atomically(root / DIAGNOSE_REPORT_JSON_NAME,
                              core::format_json(list, core::NonAscii::Keep));

  std::vector<std::string> lines = {
      "OLVARA Erkennungs-Pruefung",
      core::readable_local(core::now()),
      "",
      "Dieser Prueflauf laedt keine Logdateien herunter.",
      "Wenn ein Paket OK meldet, wurden Statistik, Logfiles und Downloadformular erkannt.",
      "Wenn ein Paket NO_STATISTICS meldet, wurde es geoeffnet, aber keine Statistik-Funktion "
      "erkannt.",
      "Bei ERROR bitte diese Datei an den Betreuer des Werkzeugs weitergeben.",
      "",
  };
  for (const auto& r : results) {
    lines.push_back(status_line(r.status, r.package));
    if (!r.order_number.empty()) lines.push_back("  Auftragsnummer: " + r.order_number);
    if (!r.detail.empty()) lines.push_back("  Ergebnis: " + r.detail);
    if (!r.statistic.empty()) lines.push_back("  Statistik erkannt als: " + r.statistic);
    if (!r.logfiles.empty()) lines.push_back("  Logfiles erkannt als: " + r.logfiles);
    if (!r.download_form.empty()) lines.push_back("  Downloadformular: " + r.download_form);
    if (!r.controls.empty()) {
      lines.push_back("  Sichtbare Klicktexte auf der letzten geprueften Seite:");
      for (std::size_t i = 0; i < r.controls.size() && i < TEXT_REPORT_CONTROL_LIMIT; ++i) {
        lines.push_back("    - " + r.controls[i]);
      }
    }
    lines.emplace_back();
  }
  core::write_file_atomically(root / DIAGNOSE_REPORT_TXT_NAME, join_lines(lines));
}

}  // namespace olvara::batch
