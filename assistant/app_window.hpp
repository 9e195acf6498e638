// OlvaraLogApp, the one window of the log assistant: the start values in
// editable fields that are saved to both settings files shortly after every
// change, the buttons of the assistant's actions, the results table of import
// attempts and the running log. The download watch and the imports live in
// download_watch.cpp; imports run on a worker thread, one at a time. The
// actions on the controlled browser live in browser_window.cpp and the
// package list's actions in package_window.cpp; browser calls run on a
// worker thread of their own, one at a time.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/start_values.hpp"
#include "core/archive.hpp"
#include "core/package.hpp"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
template <typename T>
class QFutureWatcher;

namespace olvara::assistant {

class NumberField;
struct ActionOutcome;

// Services from outside the window; tests replace them. system() gives the real ones.
struct AppServices {
  // Creates the folder when missing and shows it in the file manager.
  std::function<void(const std::filesystem::path& folder)> open_folder;
  // Standard folder chooser: the chosen folder, or nothing when cancelled.
  std::function<std::optional<QString>(const QString& title, const QString& start)> choose_folder;
  // Standard file chooser with filters like "Log/Text (*.log *.txt *.csv)".
  std::function<std::optional<QString>(const QString& title, const QString& start,
                                       const QStringList& filters)>
      choose_file;
  // Information message box.
  std::function<void(const QString& title, const QString& text)> show_information;
  // Error message box.
  std::function<void(const QString& title, const QString& text)> show_error;
  // The clipboard's text; "" when it holds no text.
  std::function<QString()> clipboard_text;
  // Trimmed titles of the visible top-level windows (none off Windows).
  std::function<std::vector<std::string>()> window_titles;
  // Opens an address in the user's default web browser.
  std::function<void(const std::string& url)> open_url;
  // The archive import; runs on the import thread.
  std::function<core::ImportResult(core::LogArchive& archive, const std::filesystem::path& path,
                                   const core::ImportProgressCallback& progress)>
      import_file;

  // The window that the dialogs and message boxes of system() belong to
  // (never the active window, which may be none or another program's); the
  // window sets itself here. Shared by all copies of these services.
  std::shared_ptr<QPointer<QWidget>> dialog_parent = std::make_shared<QPointer<QWidget>>();

  static AppServices system();
};

// Writes an error that escaped an action of the window to the error output.
void report_action_error(const std::exception& error);

// Wraps an action of the window: an error that escapes it is reported
// (report_action_error) and the window goes on.
template <typename Action>
auto guarded(Action action) {
  return [action]() {
    try {
      action();
    } catch (const std::exception& error) {
      report_action_error(error);
    }
  };
}

// The file name of a path as the results table shows it.
std::string row_file_name(const std::filesystem::path& path);

class OlvaraLogApp : public QMainWindow {
  Q_OBJECT

 public:
  // A file that the watch has seen and not yet imported: its size at the
  // last look and when that was (seconds since the epoch, with fraction).
  struct PendingFile {
    std::uintmax_t size = 0;
    double seen_at = 0;
  };

  struct Buttons {
    QPushButton* parameter_help = nullptr;
    // Group "1. Login im Browser".
    QPushButton* start_controlled_chrome = nullptr;
    QPushButton* check_controlled_chrome = nullptr;
    QPushButton* choose_chrome_path = nullptr;
    QPushButton* open_login = nullptr;
    QPushButton* choose_browser_profile = nullptr;
    QPushButton* take_package_from_controlled_chrome = nullptr;
    // Group "2. Paket und Ordner".
    QPushButton* take_package_from_olvara_page = nullptr;
    QPushButton* open_current_package_folder = nullptr;
    QPushButton* choose_download_dir = nullptr;
    QPushButton* open_download_dir = nullptr;
    QPushButton* choose_archive_dir = nullptr;
    QPushButton* open_archive_dir = nullptr;
    // Group "3. Import".
    QPushButton* start_watch = nullptr;
    QPushButton* stop_watch = nullptr;
    QPushButton* import_existing = nullptr;
    QPushButton* choose_file_to_import = nullptr;
    QPushButton* open_current_package_in_browser = nullptr;
    QPushButton* close_popups_in_browser = nullptr;
    QPushButton* check_statistics = nullptr;
    // Status bar.
    QPushButton* quit = nullptr;
  };

  // Fills the fields from the start values, creates the current package's
  // archive folders, builds the window and schedules the start-up save (and
  // the start options). Fails when the archive folders cannot be created or
  // a settings file is not UTF-8.
  explicit OlvaraLogApp(const StartValues& start, AppServices services = AppServices::system(),
                        QWidget* parent = nullptr);
  ~OlvaraLogApp() override;

  // --- Settings -------------------------------------------------------------
  // Schedules one save 150 ms from now, replacing a save scheduled before;
  // nothing while a save runs.
  void schedule_save_settings();
  // Writes the user settings file and the archive settings file; a write
  // error is logged. Fails (after resetting the saving flag) when the user
  // settings file is not UTF-8.
  void save_settings(bool include_current_package = false);
  // Cancels the scheduled save, stops watching and any waiting imports, saves
  // and closes the window (after a running import has finished).
  void on_close();

  // --- Package state --------------------------------------------------------
  // The normalised package field; writes it back when normalising changed it.
  std::string current_package_name();
  // package_history, then `current_package`, normalised, each case-folded name once.
  std::vector<std::string> merged_package_names(const std::string& current_package) const;
  void refresh_package_history();
  void remember_current_package();
  const std::vector<std::string>& package_history() const { return package_history_; }

  void show_package_menu(const QPoint& global_position);
  void show_parameter_help();
  // The text of the parameter help, line by line.
  static QString parameter_help_text();

  // --- Browser actions (browser_window.cpp) ---------------------------------
  // The actions that talk to the controlled browser take the port and the
  // package on the window's thread, run their browser calls on the browser
  // worker and report on the window's thread when the call has ended. While
  // one runs, the browser buttons are disabled and the cursor shows that the
  // window is busy; a further browser action is ignored then.

  // The port field as a port (debug_port_from_text), written back into the field.
  int current_debug_port();
  void choose_chrome_path();
  void choose_browser_profile();
  void start_controlled_chrome();
  void check_controlled_chrome();
  void close_popups_in_browser();
  void open_current_package_in_browser();
  void open_login();
  // True from the start of a browser call until its report has been made.
  bool browser_busy() const { return browser_running_; }
  // The buttons whose actions talk to the controlled browser.
  std::vector<QPushButton*> browser_buttons() const;

  // --- Package list (package_window.cpp) ------------------------------------
  void take_package_from_controlled_chrome();
  void take_package_from_olvara_page();
  // Stores the packages (never empty) in both settings files, adds their
  // labels to the list and makes the first one current. Fails before the
  // window changes when the archive root cannot be created.
  void apply_olvara_package_list(const std::vector<core::OlvaraPackage>& packages,
                                 std::string_view source);
  void check_statistics_page_from_clipboard();
  void remove_current_package_entry();
  void open_current_package_folder();

  // --- Watching and import (download_watch.cpp) -----------------------------
  void start_watch();
  void stop_watch();
  // Queues one scan of the download folder; it runs when no import is running.
  void scan_downloads();
  void import_existing_files();
  void choose_file_to_import();
  // Queues the import of one file into the archive of the package that is
  // current when the import starts.
  void import_one(const std::filesystem::path& path);
  void choose_download_dir();
  void choose_archive_dir();
  void refresh_archive();

  bool watch_enabled() const { return watch_enabled_; }
  const std::map<std::string, PendingFile>& pending_sizes() const { return pending_sizes_; }
  // True from the start of an import until its row is added; also while
  // scans or imports wait for their turn.
  bool import_busy() const;
  // True while the watch's next scan is scheduled.
  bool next_scan_scheduled() const;
  // The timer of the watch's next scan.
  const QTimer* scan_timer() const { return scan_timer_; }

  // --- Fields and widgets ---------------------------------------------------
  QLineEdit* login_url_field() const { return login_url_; }
  QLineEdit* download_dir_field() const { return download_dir_; }
  QComboBox* package_combo() const { return package_combo_; }
  NumberField* scan_seconds_field() const { return scan_seconds_; }
  QLineEdit* chrome_path_field() const { return chrome_path_; }
  NumberField* debug_port_field() const { return debug_port_; }
  QMenu* package_menu() const { return package_menu_; }
  QAction* remove_package_entry_action() const { return remove_entry_action_; }
  QTreeWidget* table() const { return table_; }
  QPlainTextEdit* log_text() const { return log_text_; }
  QLabel* status_label() const { return status_label_; }
  QLabel* import_label() const { return import_label_; }
  QProgressBar* import_progress() const { return import_progress_; }
  const Buttons& buttons() const { return buttons_; }

  QString status() const;
  void set_status(const QString& text);

  // The number fields as whole numbers: the field when it holds one, else the
  // last whole number it held (at first the start value).
  long long scan_seconds_value() const;
  long long debug_port_value() const;

 signals:
  // After every save_settings() that wrote (or tried to write) the files.
  void settings_saved();
  // After a browser call has ended and its outcome has been reported.
  void browser_call_finished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What an import on the worker thread gave: the archive's result, or the
  // failure's message.
  struct ImportOutcome {
    std::optional<core::ImportResult> result;
    std::string error;
  };
  // A sequence of imports that must not interleave with others (a scan, the
  // import of existing files, one chosen file). `next` runs on the window's
  // thread and does the sequence's work up to its next import: it returns the
  // file to import, or nothing when the sequence is done; `done` runs then.
  // `left`, when set, counts the files that the sequence has yet to import
  // (closing the window reports them).
  struct ImportRun {
    std::function<std::optional<std::filesystem::path>()> next;
    std::function<void()> done;
    std::function<int()> left;
  };

  void _build_ui();
  void _bind_setting_saves();
  void _log(const std::string& message, bool error = false);
  void _add_row(const std::string& status, const std::filesystem::path& path,
                const std::string& detail, const std::string& package);
  void set_package_list(const std::vector<std::string>& names);
  std::filesystem::path expanded(const QLineEdit* field) const;
  // The login page: the field trimmed, DEFAULT_LOGIN_URL when that is empty.
  std::string login_url_value() const;

  // Import runs (download_watch.cpp).
  void queue_run(ImportRun run);
  void pump_runs();
  // Starts the import on the worker thread; false when it failed before that
  // (the "Fehler" row is added then).
  bool begin_import(const std::filesystem::path& path);
  void finish_import();
  void report_import_failure(const std::filesystem::path& path, const std::string& package,
                             const std::string& message);
  void show_import_progress(const core::ImportProgress& progress);
  ImportRun scan_run();
  void schedule_next_scan();

  // Browser calls (browser_window.cpp). `call` runs on the browser worker and
  // returns the report to make on the window's thread; an error that escapes
  // `call` is reported as an error of the action (report_action_error).
  using BrowserReport = std::function<void()>;
  void run_in_browser(std::function<BrowserReport()> call);
  void finish_browser_call();
  // Logs the outcome's line and sets its status.
  void report(const ActionOutcome& outcome);

  AppServices services_;

  QLineEdit* login_url_ = nullptr;
  QLineEdit* download_dir_ = nullptr;
  QLineEdit* archive_dir_ = nullptr;
  QComboBox* package_combo_ = nullptr;
  NumberField* scan_seconds_ = nullptr;
  QLineEdit* chrome_path_ = nullptr;
  QLineEdit* browser_profile_ = nullptr;
  NumberField* debug_port_ = nullptr;
  QMenu* package_menu_ = nullptr;
  QAction* remove_entry_action_ = nullptr;
  QTreeWidget* table_ = nullptr;
  QPlainTextEdit* log_text_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* import_label_ = nullptr;
  QProgressBar* import_progress_ = nullptr;
  Buttons buttons_;

  std::vector<std::string> package_history_;
  long long last_scan_seconds_ = DEFAULT_SCAN_SECONDS;
  long long last_debug_port_ = 0;
  QPointer<QTimer> save_after_;
  bool saving_settings_ = false;
  bool closing_ = false;
  std::shared_ptr<core::LogArchive> archive_;

  bool watch_enabled_ = false;
  double watch_started_at_ = 0;
  std::map<std::string, PendingFile> pending_sizes_;
  QTimer* scan_timer_ = nullptr;
  bool scan_queued_ = false;
  // The download folder could not be listed since the watch started (logged once).
  bool listing_failed_ = false;

  std::deque<ImportRun> runs_;
  bool pumping_ = false;
  bool import_running_ = false;
  QFutureWatcher<ImportOutcome>* import_watcher_ = nullptr;
  std::filesystem::path import_path_;  // the running import: the file as passed
  std::string import_package_;         // and the package current at its start

  bool browser_running_ = false;
  QFutureWatcher<BrowserReport>* browser_watcher_ = nullptr;
};

}  // namespace olvara::assistant
