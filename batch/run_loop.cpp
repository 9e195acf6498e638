/*
 * Drives a browser through its DevTools port across a list of packages and turns the outcome for
 * each one into a PackageResult. run opens the package list, takes one snapshot for both the
 * package names and the links, then looks up a link per package, hands it to process_package and
 * goes back to the list before the next one. The links are shared state of the loop:
 * find_link_with_refresh may replace them for the packages that follow. Inside process_package the
 * order of calls is fixed, because each click or wait acts on the page that the step before left
 * open.
 */
#include "batch/run_loop.hpp"

#include "batch/browser_commands.hpp"
#include "batch/log_download.hpp"
#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "core/error.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

std::string normalized_link_text(std::string_view text) {
  return core::text::case_fold(core::text::collapse_whitespace(text));
}

std::string path_text(const fs::path& p) { return platform::path_to_utf8(p); }

// Paths are stored as UTF-8 text, so results can go into reports without further conversion. files
// stays empty unless a log is on disk.
PackageResult package_result(const core::OlvaraPackage& package, const fs::path& folder,
                             std::string status, std::string detail,
                             std::vector<std::string> files = {}) {
  return {package.label(),   package.order_number, path_text(folder),
          std::move(status), std::move(detail),    std::move(files)};
}

// Network, system and general run-time errors (the DevTools channel's too).
bool is_transport_or_runtime_error(const std::exception& e) {
  std::string kind = error_type_name(e);
  // The casts decide for the program's own Error types and so include subclasses of OsError and
  // RuntimeError; the textual kind is consulted just for foreign exceptions.
  if (auto* own = dynamic_cast<const Error*>(&e)) {
    return dynamic_cast<const OsError*>(own) || dynamic_cast<const RuntimeError*>(own);
  }
  return kind == "OsError" || kind == "RuntimeError";
}

}  // namespace

std::string safe_folder_name(std::string_view label) {
  static const core::text::Regex forbidden(R"([<>:"/\\|?*]+)");
  std::string name = forbidden.replace_all(label, "_");
  // Trimming runs after the replacement, so an underscore made from a forbidden character at
  // either end stays: "?a." becomes "_a".
  std::size_t begin = name.find_first_not_of(" .");
  std::size_t end = name.find_last_not_of(" .");
  // With nothing but blanks and dots, begin is npos and substr would throw, hence the empty
  // string, which the last line turns into the fallback name.
  name = begin == std::string::npos ? std::string() : name.substr(begin, end - begin + 1);
  static const core::text::Regex whitespace(R"(\s+)");
  name = whitespace.replace_all(name, " ");
  return name.empty() ? std::string("OLVARA Paket") : name;
}

std::vector<core::OlvaraPackage> known_config_packages(const fs::path& root) {
  std::vector<core::OlvaraPackage> packages;
  for (const fs::path& file :
       {core::user_config_path(), core::config_path(root / "archive"), core::config_path(root)}) {
    Json config = core::load_json_file(file);
    auto it = config.find("olvara_packages");
    // A settings file without the list, or with something else under that key, contributes nothing
    // and does not stop the other files from being read.
    if (it == config.end() || !it->is_array()) continue;
    for (const Json& entry : *it) {
      if (!entry.is_object()) continue;
      if (auto package = core::package_from_dict(entry)) packages.push_back(std::move(*package));
    }
  }
  return core::dedupe_olvara_packages(packages);
}

std::string find_package_link(const std::vector<LinkEntry>& links, std::string_view package_name) {
  std::string wanted = normalized_link_text(package_name);
  for (const auto& link : links) {
    // The exact pass covers the whole list before any partial match counts. With links "Shop Plus"
    // and "Shop" in that order, the name "Shop" gets the second link, not the first that contains
    // it.
    if (normalized_link_text(link.text) == wanted) return link.href;
  }
  for (const auto& link : links) {
    if (normalized_link_text(link.text).find(wanted) != std::string::npos) return link.href;
  }
  return {};
}

std::vector<core::OlvaraPackage> packages_to_walk(const fs::path& root,
                                                  std::string_view snapshot_text) {
  std::vector<core::OlvaraPackage> packages = core::parse_olvara_packages(snapshot_text);
  std::vector<core::OlvaraPackage> remembered = known_config_packages(root);
  if (remembered.size() > packages.size()) packages = std::move(remembered);
  return packages;
}

std::string find_link_with_refresh(int port, std::vector<LinkEntry>& links,
                                   std::string_view package_name) {
  std::string link = find_package_link(links, package_name);
  if (!link.empty()) return link;
  PageSnapshot fresh = package_page_snapshot(port);
  // An empty snapshot keeps the old links, so a page that yielded nothing does not cost the
  // remaining packages their addresses.
  if (!fresh.links.empty()) links = std::move(fresh.links);
  return find_package_link(links, package_name);
}

PackageResult process_package(int port, const fs::path& root, const std::string& link,
                              const core::OlvaraPackage& package) {
  const std::string label = package.label();
  // run builds the same path for its error result, so both must derive it from the label through
  // safe_folder_name.
  const fs::path folder = root / platform::path_from_utf8(safe_folder_name(label));
  log("Paket: " + label);

  open_package(port, link, package.order_number);
  std::string statistic = click_statistic(port);
  if (statistic.empty()) {
    log("  keine Statistik-Funktion gefunden, weiter zum naechsten Paket");
    return package_result(package, folder, "no_statistics",
                          "Geprueft, aber keine Statistik-Funktion gefunden.");
  }
  log("  Statistik: " + core::text::left_code_points(statistic, 100));

  wait_for_logfiles_link(port);
  std::string logfiles = click_logfiles(port);
  if (logfiles.empty())
    return package_result(package, folder, "error", "Logfiles-Link nicht gefunden.");
  log("  Logfiles: " + core::text::left_code_points(logfiles, 100));

  normalize_debug_browser_window(port);
  wait_for_download_button(port);

  // The name is asked for before the transfer, so that a log already on disk is recognised and
  // nothing is downloaded twice.
  std::string name = suggested_log_filename(port);
  fs::path target = folder / platform::path_from_utf8(name);
  if (platform::entry_exists(target)) {
    log("  schon vorhanden, nicht erneut gespeichert: " + name);
    return package_result(package, folder, "already_exists", "Datei war bereits vorhanden.",
                          {path_text(target)});
  }

  fs::path saved;
  try {
    saved = direct_download(port, target);
  } catch (const std::exception& e) {
    // Other exceptions pass on to the handler in run, which also records an error result but with
    // format_error's text.
    if (!is_transport_or_runtime_error(e)) throw;
    return package_result(package, folder, "error",
                          std::string("Direkter Download fehlgeschlagen: ") + e.what());
  }
  log("  gespeichert: " + path_text(saved.filename()));
  return package_result(package, folder, "downloaded", "OK", {path_text(saved)});
}

std::vector<PackageResult> run(int port, const fs::path& root) {
  platform::create_folders(root);
  log("Oeffne Paketliste");
  go_all_packages(port);
  PageSnapshot snapshot = package_page_snapshot(port);
  std::vector<core::OlvaraPackage> packages = packages_to_walk(root, snapshot.text);
  health_set("package_count", static_cast<std::int64_t>(packages.size()));
  log(std::to_string(packages.size()) + " Paket(e) gefunden");

  std::vector<LinkEntry> links = std::move(snapshot.links);
  std::vector<PackageResult> results;
  for (const auto& package : packages) {
    std::string link = find_link_with_refresh(port, links, package.name);
    if (link.empty()) {
      // No package page was opened here, so the root stands in as folder, and continue skips the
      // way back because the browser has not left the list.
      results.push_back(package_result(package, root, "error", "Paket-Link nicht gefunden."));
      continue;
    }
    try {
      results.push_back(process_package(port, root, link, package));
    } catch (const std::exception& e) {
      log(std::string("  Fehler: ") + e.what());
      results.push_back(package_result(
          package, root / platform::path_from_utf8(safe_folder_name(package.label())), "error",
          format_error(e)));
    }
    // The result is already recorded at this point, so a failed return to the list is swallowed.
    // The next package starts from an address in links, not from the page shown.
    try {
      go_all_packages(port);
    } catch (...) {
    }
  }
  return results;
}

}  // namespace olvara::batch
