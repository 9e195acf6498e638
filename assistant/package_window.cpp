// The package actions of OlvaraLogApp: taking the package list (or one
// package name) from the portal page, the clipboard or a browser window's
// title, checking the page for the statistics button, removing an entry from
// the list and opening a package's archive folder.
//
// The page is read on the browser worker (browser_window.cpp); the clipboard,
// the window titles and everything the window changes are read and written on
// the window's thread once the page's text has arrived.
#include <QComboBox>
#include <QLineEdit>

#include "assistant/app_window.hpp"
#include "assistant/browser_actions.hpp"
#include "assistant/package_actions.hpp"
#include "assistant/qt_text.hpp"
#include "core/error.hpp"
#include "core/package.hpp"
#include "core/settings.hpp"

namespace olvara::assistant {

namespace {

// The portal page's text as the package actions read it (pop-ups closed
// first), or the failure's message.
struct PageRead {
  // Stays empty when reading failed; an empty text without an error means the page was read but
  // gave nothing.
  std::string text;
  std::optional<std::string> error;
};

// Turns a failed read into data, so the worker's job can hand it to the report, which then decides
// on the window's thread whether to log it or fall back to another source.
PageRead read_page(int port) {
  try {
    return {read_browser_text(port), std::nullopt};
  } catch (const std::exception& error) {
    return {{}, error_text(error)};
  }
}

}  // namespace

void OlvaraLogApp::take_package_from_controlled_chrome() {
  // Only one browser job at a time: a click during a running job is ignored.
  if (browser_running_) return;
  // Read before the job starts and captured by value, so the worker does not have to ask the
  // window for it.
  const int port = current_debug_port();
  run_in_browser([this, port]() -> BrowserReport {
    const PageRead page = read_page(port);
    if (page.error) {
      return [this, message = *page.error] {
        _log("Paketliste konnte nicht aus Browser gelesen werden: " + message, true);
        set_status(QStringLiteral("Chrome-Lesen fehlgeschlagen."));
      };
    }
    // Parsing happens on the worker; the returned report owns the packages, since the page text is
    // gone by the time it runs.
    return [this, packages = core::parse_olvara_packages(page.text)] {
      if (packages.empty()) {
        _log("Im steuerbaren Browser wurde keine OLVARA-Paketliste erkannt.", true);
        set_status(QStringLiteral("Keine Paketliste im Browser erkannt."));
        return;
      }
      apply_olvara_package_list(packages, SOURCE_CONTROLLED_BROWSER);
    };
  });
}

// Tries four sources and stops at the first that gives something: a list on the page, a list in
// the clipboard, a single name in the clipboard, a name in the browser windows' titles. A list
// goes through apply_olvara_package_list, a single name only into the combo box.
void OlvaraLogApp::take_package_from_olvara_page() {
  if (browser_running_) return;
  const int port = current_debug_port();
  run_in_browser([this, port]() -> BrowserReport {
    // A page that cannot be read counts as an empty page here.
    const PageRead page = read_page(port);
    std::vector<core::OlvaraPackage> from_page;
    if (!page.error && !page.text.empty()) from_page = core::parse_olvara_packages(page.text);
    return [this, from_page] {
      if (!from_page.empty()) {
        apply_olvara_package_list(from_page, SOURCE_CONTROLLED_BROWSER);
        return;
      }
      const std::string clipboard = s(services_.clipboard_text());
      const std::vector<core::OlvaraPackage> copied = core::parse_olvara_packages(clipboard);
      if (!copied.empty()) {
        apply_olvara_package_list(copied, SOURCE_CLIPBOARD);
        return;
      }
      // The source moves along with the candidate, so the log line names the place where the name
      // was really found.
      std::string_view source = SOURCE_CLIPBOARD;
      std::string candidate = core::extract_package_name_from_text(clipboard);
      if (candidate.empty()) {
        source = SOURCE_BROWSER_WINDOW;
        candidate = core::extract_package_name_from_olvara_windows(services_.window_titles());
      }
      if (candidate.empty()) {
        services_.show_information(
            QStringLiteral("Paketname übernehmen"),
            QStringLiteral("Ich konnte keinen Paketnamen erkennen. Markiere auf der OLVARA-Seite "
                           "die Paketliste oder den Paketnamen, kopiere den Text mit Strg+C und "
                           "klicke dann erneut auf 'Von OLVARA übernehmen'."));
        return;
      }
      // remember_current_package takes no argument, so the name has to be in the field before it
      // is called.
      package_combo_->setEditText(q(candidate));
      remember_current_package();
      _log("Paket aus " + std::string(source) + " übernommen: " + candidate);
    };
  });
}

// Needs at least one package, because front() is used for the selection; the callers check for an
// empty list first.
void OlvaraLogApp::apply_olvara_package_list(const std::vector<core::OlvaraPackage>& packages,
                                             std::string_view source) {
  // Saving comes first and supplies the labels for the merge. If it throws, the window's list and
  // selection are still unchanged.
  const std::vector<std::string> labels =
      core::save_olvara_packages(expanded(archive_dir_), packages, packages.front().label());
  package_history_ = merge_package_history(package_history_, labels);
  set_package_list(package_history_);
  package_combo_->setEditText(q(packages.front().label()));
  save_settings(true);
  for (const std::string& line : package_list_log_lines(packages, source)) _log(line);
  set_status(q(package_list_status(packages.size())));
}

void OlvaraLogApp::check_statistics_page_from_clipboard() {
  if (browser_running_) return;
  const int port = current_debug_port();
  // Fixed at the click: the result is stored for this package even if another one is selected
  // while the page is being read.
  const std::string package = current_package_name();
  run_in_browser([this, port, package]() -> BrowserReport {
    PageRead page = read_page(port);
    return [this, package, page = std::move(page)] {
      std::string text = page.text;
      std::string_view source = SOURCE_CONTROLLED_BROWSER;
      // A failed read and an empty page both fall back to the clipboard, and the message then
      // names the clipboard. If that is empty as well, the check still runs and records
      // STATUS_STATISTICS_MISSING.
      if (page.error || text.empty()) {
        text = s(services_.clipboard_text());
        source = SOURCE_CLIPBOARD;
      }
      const StatisticsCheck check = check_statistics_text(text, package, source);
      core::save_package_status(expanded(archive_dir_), package, check.status);
      _log(check.message);
      set_status(q(check.status));
    };
  });
}

// Removes the entry from the list and the saved configurations, then selects what is left. With
// {"Shop", "Blog"}, removing "shop" puts "Blog" in the field; removing the last entry puts
// DEFAULT_PACKAGE_NAME there and calls save_settings with false. The name is copied first because
// the log and status lines need it after the field has changed.
void OlvaraLogApp::remove_current_package_entry() {
  const std::string package = current_package_name();
  std::vector<std::string> kept = history_without_package(package_history_, package);
  core::remove_package_from_saved_configs(expanded(archive_dir_), package);
  package_history_ = std::move(kept);
  package_combo_->setEditText(
      q(package_history_.empty() ? std::string(core::DEFAULT_PACKAGE_NAME) : package_history_[0]));
  set_package_list(package_history_);
  save_settings(!package_history_.empty());
  _log("Auswahleintrag gelöscht: " + package +
       ". Paketordner auf der Festplatte wurde nicht entfernt.");
  set_status(q("Auswahleintrag gelöscht: " + package));
}

void OlvaraLogApp::open_current_package_folder() {
  const std::string package = current_package_name();
  // Opened before the package is remembered: if this throws, remember_current_package is not
  // reached.
  services_.open_folder(core::package_archive_dir(expanded(archive_dir_), package));
  remember_current_package();
}

}  // namespace olvara::assistant
