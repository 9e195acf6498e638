// The actions of OlvaraLogApp on the controlled browser: choosing its
// executable and profile, starting it, testing the connection, closing
// pop-ups, clicking the current package on the portal page, and opening the
// login page in the user's default browser.
//
// Browser calls run on a worker thread, one at a time, so that the window
// keeps drawing while the browser answers (or while its time-outs run out).
// Everything the window reads or writes (fields, settings, clipboard, message
// boxes) happens on the window's thread, before the call or in its report.
#include <QApplication>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "assistant/app_window.hpp"
#include "assistant/browser_actions.hpp"
#include "assistant/number_field.hpp"
#include "assistant/qt_text.hpp"
#include "core/browser_launch.hpp"
#include "core/defaults.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace olvara::assistant {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The browser worker

std::vector<QPushButton*> OlvaraLogApp::browser_buttons() const {
  return {buttons_.start_controlled_chrome,
          buttons_.check_controlled_chrome,
          buttons_.take_package_from_controlled_chrome,
          buttons_.take_package_from_olvara_page,
          buttons_.open_current_package_in_browser,
          buttons_.close_popups_in_browser,
          buttons_.check_statistics};
}

void OlvaraLogApp::run_in_browser(std::function<BrowserReport()> call) {
  if (browser_running_ || closing_) return;
  browser_running_ = true;
  for (QPushButton* button : browser_buttons()) button->setEnabled(false);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  browser_watcher_->setFuture(QtConcurrent::run([call = std::move(call)]() -> BrowserReport {
    // Qt's pool thread ends by itself after a pause: the HTTP client handle
    // that the call's requests kept for this thread is freed at the call's
    // end, or it would be lost with the thread.
    struct ReleaseHttpHandle {
      ~ReleaseHttpHandle() { core::release_http_thread_handle(); }
    } release_http_handle;
    try {
      return call();
    } catch (...) {
      return [error = std::current_exception()] { std::rethrow_exception(error); };
    }
  }));
}

void OlvaraLogApp::finish_browser_call() {
  if (!browser_running_) return;
  browser_running_ = false;
  for (QPushButton* button : browser_buttons()) button->setEnabled(true);
  QApplication::restoreOverrideCursor();
  if (closing_) return;  // the window is gone for the user: nothing left to report
  const BrowserReport report = browser_watcher_->result();
  if (report) guarded(report)();
  emit browser_call_finished();
}

void OlvaraLogApp::report(const ActionOutcome& outcome) {
  _log(outcome.log_line, outcome.level == LogLevel::Error);
  set_status(q(outcome.status));
}

// ---------------------------------------------------------------------------
// Port, executable, profile

int OlvaraLogApp::current_debug_port() {
  const int port = debug_port_from_text(s(debug_port_->text()));
  debug_port_->set_number(port);  // a changed text schedules a save
  return port;
}

void OlvaraLogApp::choose_chrome_path() {
  // The chooser opens where the browser would be looked for, not at the field.
  const fs::path default_chrome = core::default_chrome_path();
  const fs::path start =
      default_chrome.has_parent_path() ? default_chrome.parent_path() : platform::current_folder();
  const std::optional<QString> file = services_.choose_file(
      QStringLiteral("chrome.exe wählen"), q(core::field_path_text(platform::path_to_utf8(start))),
      {QStringLiteral("Chrome (chrome.exe)"), QStringLiteral("Alle Dateien (*.*)")});
  if (!file) return;
  const std::string text = core::field_path_text(s(*file));
  chrome_path_->setText(q(text));
  save_settings(true);
  _log("Chrome-Pfad gesetzt: " + text);
}

void OlvaraLogApp::choose_browser_profile() {
  const std::optional<QString> folder = services_.choose_folder(
      QStringLiteral("Chrome-Profilordner wählen"), browser_profile_->text());
  if (!folder) return;
  const std::string text = core::field_path_text(s(*folder));
  browser_profile_->setText(q(text));
  save_settings(true);
  _log("Steuerbares Chrome-Profil gesetzt: " + text);
}

// ---------------------------------------------------------------------------
// Starting and testing the browser

void OlvaraLogApp::start_controlled_chrome() {
  if (browser_running_) return;
  const fs::path chrome = expanded(chrome_path_);
  const fs::path profile = expanded(browser_profile_);
  const fs::path downloads = expanded(download_dir_);
  const int port = current_debug_port();
  const std::string login_url = login_url_value();

  if (platform::file_info(chrome).kind == platform::FileInfo::Kind::None) {
    services_.show_error(QStringLiteral("Chrome nicht gefunden"),
                         q("Chrome wurde nicht gefunden:\n" + platform::path_to_utf8(chrome)));
    return;
  }
  save_settings(true);

  run_in_browser([=, this]() -> BrowserReport {
    std::optional<platform::Process> started;
    try {
      // The browser goes on running after the assistant ends: its handle is dropped.
      started = core::launch_controlled_chrome(chrome, profile, port, login_url, downloads);
    } catch (const OsError& error) {
      return [this, message = error.message()] {
        _log("Steuerbarer Browser konnte nicht gestartet werden: " + message, true);
        services_.show_error(QStringLiteral("Chrome starten"), q(message));
      };
    }
    const bool was_running = !started.has_value();
    return [=, this] {
      if (was_running) {
        _log("Steuerbarer Browser läuft bereits auf Port " + std::to_string(port) +
             "; Loginseite wurde geöffnet.");
      } else {
        _log("Steuerbarer Browser gestartet auf Port " + std::to_string(port) + " mit Profil " +
             platform::path_to_utf8(profile) + ".");
      }
      set_status(
          QStringLiteral("Steuerbarer Browser bereit. Der Batch fragt Zugangsdaten bei "
                         "Bedarf ab."));
    };
  });
}

void OlvaraLogApp::check_controlled_chrome() {
  if (browser_running_) return;
  const int port = current_debug_port();
  run_in_browser([this, port]() -> BrowserReport {
    return [this, outcome = connection_check_outcome(port)] { report(outcome); };
  });
}

// ---------------------------------------------------------------------------
// Pop-ups and the package click

void OlvaraLogApp::close_popups_in_browser() {
  if (browser_running_) return;
  const int port = current_debug_port();
  run_in_browser([this, port]() -> BrowserReport {
    return [this, outcome = close_popups_outcome(port)] { report(outcome); };
  });
}

void OlvaraLogApp::open_current_package_in_browser() {
  if (browser_running_) return;
  const std::string package = current_package_name();
  const int port = current_debug_port();
  run_in_browser([this, port, package]() -> BrowserReport {
    // The pop-up outcome reaches the window before the click starts, so its
    // line comes first however long the click takes.
    const ActionOutcome popups = close_popups_outcome(port);
    QMetaObject::invokeMethod(
        this,
        [this, popups] {
          if (!closing_) report(popups);
        },
        Qt::QueuedConnection);
    return [this, outcome = open_package_outcome(port, package)] { report(outcome); };
  });
}

// ---------------------------------------------------------------------------
// The login page in the user's own browser

void OlvaraLogApp::open_login() {
  const std::string url = login_url_value();
  save_settings(true);
  _log("Öffne Loginseite: " + url);
  try {
    services_.open_url(url);
  } catch (const OsError& error) {
    _log("Loginseite konnte nicht geöffnet werden: " + error.message(), true);
    set_status(QStringLiteral("Loginseite konnte nicht geöffnet werden."));
    return;
  }
  set_status(QStringLiteral(
      "Loginseite geöffnet. Bitte im Browser manuell einloggen und Logfile-Download auslösen."));
}

}  // namespace olvara::assistant
