/*
 * Builds the main window, keeps its input fields in step with two settings files, and carries out
 * the shutdown. Start values fill the fields first. After that, an edit restarts a short timer,
 * and when it runs out the fields are written to the user settings and to the archive's package
 * history. Button clicks and timers reach their actions through guarded(), so a std::exception is
 * reported and does not pass into Qt's event loop. Two future watchers bring the end of an import
 * or a browser call back to the window. Closing runs in a fixed order: stop the timers, count and
 * drop waiting runs, save, let a running import end, then really close.
 */
#include "assistant/app_window.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "assistant/entry.hpp"
#include "assistant/number_field.hpp"
#include "assistant/qt_text.hpp"
#include "core/clock.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"
#include "core/package.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/system.hpp"

namespace olvara::assistant {
namespace fs = std::filesystem;

namespace {

// Delay of the save after the last edit, in milliseconds.
constexpr int SAVE_DELAY_MS = 150;

// The results table: column heading, width in pixels, whether it takes a
// share of extra width.
struct TableColumn {
  const char* heading;
  // Both the starting width and the weight for sharing out extra space. The resize code in
  // eventFilter does not go below this value, even when the table is narrower than all columns
  // together.
  int width;
  bool stretches;
};
// The order must match the strings that _add_row puts into a row, since cells are assigned by
// position. The widths add up to 240 pixels for the fixed columns and 770 for the stretching ones,
// so sharing of extra width starts above 1010 pixels.
constexpr TableColumn TABLE_COLUMNS[] = {{"Zeit", 130, false},
                                         {"Status", 110, false},
                                         {"Paket", 150, true},
                                         {"Datei", 240, true},
                                         {"Detail", 380, true}};

// The options of the parameter help: option and placeholder, description.
struct HelpLine {
  const char* option;
  // A std::string rather than a literal, because the login URL's description is put together at
  // run time from the default address.
  std::string description;
};

// The outer widget is created without a parent. It gets its owner when the caller adds it to a
// layout, and the inner widget becomes its child through the layout here.
QWidget* with_margins(QWidget* inner, int left, int top, int right, int bottom) {
  auto* outer = new QWidget;
  auto* layout = new QVBoxLayout(outer);
  layout->setContentsMargins(left, top, right, bottom);
  layout->addWidget(inner);
  return outer;
}

// A group box of the two upper groups: label, field, two buttons per row,
// with 8 pixels after the label and the field and 6 after the first button.
QGridLayout* field_grid(QGroupBox* box, int row_gap, int extra_margin) {
  // Contents belong in columns 0, 2, 4 and 6. Columns 1, 3 and 5 stay empty and act as gaps
  // through their minimum widths, which is why the general horizontal spacing is zero. Only column
  // 2, the input field, takes extra width. extra_margin is added above and below alone, so a value
  // of 2 gives 12 pixels there and leaves 10 at the sides.
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(10, 10 + extra_margin, 10, 10 + extra_margin);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(row_gap);
  grid->setColumnMinimumWidth(1, 8);
  grid->setColumnMinimumWidth(3, 8);
  grid->setColumnMinimumWidth(5, 6);
  grid->setColumnStretch(2, 1);
  return grid;
}

}  // namespace

// Writes to the error output and not to the log widget, so it does not depend on the window's
// state and can also be used while the window is closing.
void report_action_error(const std::exception& error) {
  std::string text = "Fehler in einer Aktion des Fensters:\n" + error_trace(error);
  // Written by length, so the text is not read as a format string and a percent sign in an error
  // message stays as it is.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string row_file_name(const fs::path& path) { return platform::path_to_utf8(path.filename()); }

// A message box whose text is shown as it is: a package name or path that
// looks like markup is not rendered.
void show_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                      const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

AppServices AppServices::system() {
  AppServices services;
  // The lambdas hold the shared pointer, not the widget. The window enters itself only later, in
  // its constructor, and the lambdas read the pointer at the moment a dialog opens. Because it is
  // a QPointer, it turns null when the window is destroyed and does not dangle.
  const std::shared_ptr<QPointer<QWidget>> parent = services.dialog_parent;
  services.open_folder = [](const fs::path& folder) { core::open_folder(folder); };
  services.choose_folder = [parent](const QString& title,
                                    const QString& start) -> std::optional<QString> {
    QString folder = QFileDialog::getExistingDirectory(*parent, title, start);
    // Qt reports a cancelled dialog as an empty string. Turning that into nullopt lets callers
    // tell cancelling from a choice without knowing this convention.
    if (folder.isEmpty()) return std::nullopt;
    return folder;
  };
  services.choose_file = [parent](const QString& title, const QString& start,
                                  const QStringList& filters) -> std::optional<QString> {
    // Qt expects several filters in one string separated by two semicolons, so the list is joined
    // that way.
    QString file =
        QFileDialog::getOpenFileName(*parent, title, start, filters.join(QStringLiteral(";;")));
    if (file.isEmpty()) return std::nullopt;
    return file;
  };
  services.show_information = [parent](const QString& title, const QString& text) {
    show_message_box(*parent, QMessageBox::Information, title, text);
  };
  services.show_error = [parent](const QString& title, const QString& text) {
    show_message_box(*parent, QMessageBox::Critical, title, text);
  };
  // The clipboard is fetched on each call, so the caller gets what it holds at that moment and not
  // what it held when the services were made.
  services.clipboard_text = [] { return QGuiApplication::clipboard()->text(); };
  services.window_titles = [] { return core::visible_window_titles(); };
  services.open_url = [](const std::string& url) { platform::open_with_default_handler(url); };
  // Captures nothing from the window, because it runs on the import thread, where widgets must not
  // be touched. Progress leaves only through the callback.
  services.import_file = [](core::LogArchive& archive, const fs::path& path,
                            const core::ImportProgressCallback& progress) {
    return archive.import_file(path, progress);
  };
  return services;
}

OlvaraLogApp::OlvaraLogApp(const StartValues& start, AppServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
  // Dialogs and message boxes belong to this window.
  if (services_.dialog_parent) *services_.dialog_parent = this;
  // 1. Title and sizes.
  setWindowTitle(q(core::APP_NAME) + " " + q(core::APP_VERSION));
  resize(1060, 780);
  setMinimumSize(860, 660);

  // 2. The fields' values.
  const std::string package = core::normalize_package_name(start.package);
  // The same text is expanded here and later put into the archive field, so the archive opened now
  // is the one that expanded(archive_dir_) refers to afterwards.
  const std::string archive_text = core::field_path_text(start.archive_dir);
  package_history_ = core::load_package_history(core::expand_path(archive_text), package);
  // These two values stand in whenever a number field holds no whole number, so they are raised to
  // their lower limits before anything reads them. A start value of 0 becomes 2 seconds here and
  // port 1 below.
  last_scan_seconds_ = std::max<long long>(2, start.scan_seconds);
  last_debug_port_ = std::max<long long>(1, start.debug_port);

  // 3. The current package's archive (creates its folders).
  archive_ = std::make_shared<core::LogArchive>(core::expand_path(archive_text), package);

  // 4. Window, bindings, closing.
  _build_ui();
  login_url_->setText(q(start.login_url));
  download_dir_->setText(q(core::field_path_text(start.download_dir)));
  archive_dir_->setText(q(archive_text));
  chrome_path_->setText(q(core::field_path_text(start.chrome_path)));
  browser_profile_->setText(q(core::field_path_text(start.browser_profile)));
  // set_package_list keeps the combo box's current text, which is still empty at this point, and
  // selects no entry. The package name therefore has to be set separately after it.
  set_package_list(package_history_);
  package_combo_->setEditText(q(package));
  scan_seconds_->set_number(last_scan_seconds_);
  debug_port_->set_number(last_debug_port_);
  // Must come after the fields have been filled. Connected earlier, each start value would count
  // as an edit and schedule a save.
  _bind_setting_saves();

  scan_timer_ = new QTimer(this);
  // Fires once per start, so a further scan happens only when the timer is started again. A slow
  // scan therefore cannot pile up timeouts.
  scan_timer_->setSingleShot(true);
  // A coarse timer may fire up to 5 % early, and a scan that comes too soon
  // after the one before it does not take a finished download yet.
  scan_timer_->setTimerType(Qt::PreciseTimer);
  connect(scan_timer_, &QTimer::timeout, this, guarded([this] { scan_downloads(); }));
  // Both watchers are connected once, before they are given a future, so the finished signal of a
  // very short job cannot be missed. The slots run on the window's thread and may use widgets.
  import_watcher_ = new QFutureWatcher<ImportOutcome>(this);
  connect(import_watcher_, &QFutureWatcherBase::finished, this,
          guarded([this] { finish_import(); }));
  browser_watcher_ = new QFutureWatcher<BrowserReport>(this);
  connect(browser_watcher_, &QFutureWatcherBase::finished, this,
          guarded([this] { finish_browser_call(); }));

  // 5. The first log lines.
  _log(std::string(core::APP_NAME) + " gestartet.");
  _log(
      "Ablauf: Paket wählen, Loginseite öffnen, manuell einloggen, Logfile bei OLVARA "
      "herunterladen, dann importiert die App die Datei.");
  _log("OLVARA-Pfad laut FAQ: Datenbanken und Webspace > Statistik > Logfiles.");

  // 6. The start-up save and the start options.
  QTimer::singleShot(100, this, guarded([this] { save_settings(true); }));
  if (start.import_existing) {
    QTimer::singleShot(300, this, guarded([this] { import_existing_files(); }));
  }
  if (start.auto_watch) QTimer::singleShot(500, this, guarded([this] { start_watch(); }));
}

OlvaraLogApp::~OlvaraLogApp() {
  // The workers must not outlive the window that they report to.
  runs_.clear();
  if (import_watcher_) import_watcher_->waitForFinished();
  if (browser_watcher_) browser_watcher_->waitForFinished();
  // The override cursor belongs to the application and not to this window. Without this, the busy
  // cursor of a browser call that has not been reported yet would stay after the window is gone.
  if (browser_running_) QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------------------
// Layout

void OlvaraLogApp::_build_ui() {
  auto* central = new QWidget(this);
  auto* rows = new QVBoxLayout(central);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  setCentralWidget(central);
  // Stores the new button in the given member and also returns it, so that a button can be created
  // inside the addWidget call that places it.
  auto button = [this](const char* text, QPushButton*& slot) {
    slot = new QPushButton(QString::fromUtf8(text), this);
    return slot;
  };

  // Row 0: header.
  auto* header = new QWidget;
  auto* header_grid = new QGridLayout(header);
  header_grid->setContentsMargins(12, 10, 12, 4);
  header_grid->setHorizontalSpacing(0);
  header_grid->setVerticalSpacing(2);
  header_grid->setColumnStretch(0, 1);
  auto* title = new QLabel(q(core::APP_NAME));
  title->setObjectName("header_title");
  QFont title_font(QStringLiteral("Segoe UI"), 16);
  title_font.setBold(true);
  title->setFont(title_font);
  auto* subtitle = new QLabel(QStringLiteral(
      "Oeffnet den OLVARA-Login, ueberwacht Browser-Downloads und archiviert Logfiles lokal."));
  header_grid->addWidget(title, 0, 0, Qt::AlignLeft);
  header_grid->addWidget(subtitle, 1, 0, Qt::AlignLeft);
  header_grid->addWidget(button("Parameter-Hilfe", buttons_.parameter_help), 0, 1, 2, 1);
  rows->addWidget(header);

  // Row 1: "1. Login im Browser".
  auto* login_box = new QGroupBox(QStringLiteral("1. Login im Browser"));
  QGridLayout* login = field_grid(login_box, 6, 0);
  login_url_ = new QLineEdit;
  chrome_path_ = new QLineEdit;
  browser_profile_ = new QLineEdit;
  debug_port_ = new NumberField(1024, 65535, 7);
  auto* profile_and_port = new QHBoxLayout;
  profile_and_port->setContentsMargins(0, 0, 0, 0);
  profile_and_port->addWidget(browser_profile_, 1);
  profile_and_port->addWidget(debug_port_);
  login->addWidget(new QLabel(QStringLiteral("Login-URL")), 0, 0);
  login->addWidget(login_url_, 0, 2);
  login->addWidget(button("Steuerbaren Browser starten", buttons_.start_controlled_chrome), 0, 4,
                   Qt::AlignRight);
  login->addWidget(button("Verbindung prüfen", buttons_.check_controlled_chrome), 0, 6,
                   Qt::AlignRight);
  login->addWidget(new QLabel(QStringLiteral("Browser")), 1, 0);
  login->addWidget(chrome_path_, 1, 2);
  login->addWidget(button("Wählen", buttons_.choose_chrome_path), 1, 4, Qt::AlignRight);
  login->addWidget(button("Loginseite öffnen", buttons_.open_login), 1, 6, Qt::AlignRight);
  login->addWidget(new QLabel(QStringLiteral("Profil / Port")), 2, 0);
  login->addLayout(profile_and_port, 2, 2);
  login->addWidget(button("Profil wählen", buttons_.choose_browser_profile), 2, 4, Qt::AlignRight);
  login->addWidget(button("Paketliste aus Browser", buttons_.take_package_from_controlled_chrome),
                   2, 6, Qt::AlignRight);
  rows->addWidget(with_margins(login_box, 12, 6, 12, 6));

  // Row 2: "2. Paket und Ordner".
  auto* folders_box = new QGroupBox(QStringLiteral("2. Paket und Ordner"));
  QGridLayout* folders = field_grid(folders_box, 4, 2);
  package_combo_ = new QComboBox;
  package_combo_->setEditable(true);
  // Pressing Enter must not add the typed text as an entry, since the list is meant to mirror the
  // stored package names.
  package_combo_->setInsertPolicy(QComboBox::NoInsert);
  package_combo_->setCompleter(nullptr);  // what the user types stays as typed
  // Keeps the width independent of the longest entry, so a long domain name in the list does not
  // push the window wider.
  package_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  download_dir_ = new QLineEdit;
  archive_dir_ = new QLineEdit;
  folders->addWidget(new QLabel(QStringLiteral("Aktuelles Paket / Domain")), 0, 0);
  folders->addWidget(package_combo_, 0, 2);
  folders->addWidget(button("Von OLVARA übernehmen", buttons_.take_package_from_olvara_page), 0, 4);
  folders->addWidget(button("Paketordner", buttons_.open_current_package_folder), 0, 6);
  folders->addWidget(new QLabel(QStringLiteral("Browser-Downloads")), 1, 0);
  folders->addWidget(download_dir_, 1, 2);
  folders->addWidget(button("Wählen", buttons_.choose_download_dir), 1, 4);
  folders->addWidget(button("Öffnen", buttons_.open_download_dir), 1, 6);
  folders->addWidget(new QLabel(QStringLiteral("Lokales Archiv")), 2, 0);
  folders->addWidget(archive_dir_, 2, 2);
  folders->addWidget(button("Wählen", buttons_.choose_archive_dir), 2, 4);
  folders->addWidget(button("Öffnen", buttons_.open_archive_dir), 2, 6);
  rows->addWidget(with_margins(folders_box, 12, 6, 12, 6));

  package_menu_ = new QMenu(package_combo_);
  package_menu_->setTearOffEnabled(false);
  // The action has to exist before the event filters below are installed, because eventFilter uses
  // it without a null check when a key is pressed.
  remove_entry_action_ = package_menu_->addAction(QStringLiteral("Auswahleintrag löschen"));
  // An editable combo box has a separate child widget for its text, which receives mouse and key
  // events of its own. Both need the filter, or the menu and the Delete key would work on only
  // part of the control.
  package_combo_->installEventFilter(this);
  package_combo_->lineEdit()->installEventFilter(this);

  // Row 3: "Ablauf".
  auto* steps_box = new QGroupBox(QStringLiteral("Ablauf"));
  auto* steps_layout = new QVBoxLayout(steps_box);
  steps_layout->setContentsMargins(10, 10, 10, 10);
  auto* steps = new QLabel(QStringLiteral(
      "1. 'Steuerbaren Browser starten' und dort manuell einloggen.  2. Auf 'Alle Pakete' gehen "
      "-> 'Paketliste aus Browser' oder 'Von OLVARA übernehmen'.  3. Paket auswählen -> 'Paket "
      "öffnen'; störende Dialoge mit 'Popups schließen' entfernen.  4. 'Statistik prüfen' liest "
      "den steuerbaren Browser, sonst die Zwischenablage.  5. Falls Statistik vorhanden: Logfile "
      "herunterladen.  6. Überwachung/Import legt die Datei im Paketordner ab."));
  steps->setObjectName("steps");
  steps->setWordWrap(true);  // at the label's width, at most 1000 pixels
  steps->setMaximumWidth(1000);
  steps->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  steps->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  steps_layout->addWidget(steps);
  rows->addWidget(with_margins(steps_box, 12, 6, 12, 6));

  // Row 4: "3. Import".
  auto* import_box = new QGroupBox(QStringLiteral("3. Import"));
  auto* import_row = new QHBoxLayout(import_box);
  import_row->setContentsMargins(10, 10, 10, 10);
  import_row->setSpacing(0);
  scan_seconds_ = new NumberField(2, 120, 5);
  // Adds a widget followed by its own gap. The layout's spacing is zero, so the gaps can differ: 6
  // pixels within a group of controls and 14 between groups.
  auto add = [import_row](QWidget* widget, int space_after) {
    import_row->addWidget(widget);
    if (space_after) import_row->addSpacing(space_after);
  };
  add(button("Überwachung starten", buttons_.start_watch), 6);
  add(button("Stoppen", buttons_.stop_watch), 14);
  add(new QLabel(QStringLiteral("Intervall")), 6);
  add(scan_seconds_, 14);
  add(button("Vorhandene importieren", buttons_.import_existing), 6);
  add(button("Datei auswählen", buttons_.choose_file_to_import), 6);
  add(button("Paket öffnen", buttons_.open_current_package_in_browser), 6);
  add(button("Popups schließen", buttons_.close_popups_in_browser), 6);
  add(button("Statistik prüfen", buttons_.check_statistics), 0);
  import_row->addStretch(1);
  rows->addWidget(with_margins(import_box, 12, 6, 12, 6));

  // Row 5: results table above the log, 2:1.
  table_ = new QTreeWidget;
  table_->setColumnCount(int(std::size(TABLE_COLUMNS)));
  QStringList headings;
  for (const auto& column : TABLE_COLUMNS) headings << QString::fromUtf8(column.heading);
  table_->setHeaderLabels(headings);
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  // A scroll bar that is always there keeps the viewport's width the same when rows are added, so
  // the column widths do not jump when the table first overflows.
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // eventFilter shares out the width itself. Qt's own stretching of the last column would work
  // against it.
  table_->header()->setStretchLastSection(false);
  for (int i = 0; i < int(std::size(TABLE_COLUMNS)); ++i) {
    table_->header()->resizeSection(i, TABLE_COLUMNS[i].width);
  }
  // The filter watches the viewport and not the table, because the viewport's width is what
  // remains for columns after the frame and the scroll bar.
  table_->viewport()->installEventFilter(this);
  log_text_ = new QPlainTextEdit;
  log_text_->setReadOnly(true);
  log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text_->setWordWrapMode(QTextOption::WordWrap);
  log_text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  const int line = log_text_->fontMetrics().lineSpacing();
  log_text_->setMinimumHeight(0);
  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(table_);
  split->addWidget(log_text_);
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 1);
  split->setChildrenCollapsible(false);
  // Gives the starting heights as 20 and 10 text lines, scaled to the log's font. The stretch
  // factors above keep sharing extra height 2:1 when the window grows.
  split->setSizes({20 * line, 10 * line});
  rows->addWidget(with_margins(split, 12, 6, 12, 12), 1);

  // Row 6: status bar.
  auto* status_bar = new QWidget;
  auto* status_row = new QHBoxLayout(status_bar);
  status_row->setContentsMargins(12, 0, 12, 10);
  status_label_ = new QLabel(QStringLiteral("Bereit."));
  // Statuses carry package names and paths: shown as text, never as markup.
  status_label_->setTextFormat(Qt::PlainText);
  // A long status (a full path) is cut at the window's edge instead of widening it.
  status_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  import_label_ = new QLabel;
  import_label_->setTextFormat(Qt::PlainText);
  import_progress_ = new QProgressBar;
  import_progress_->setFixedWidth(160);
  import_progress_->setFormat(QStringLiteral("%p %"));
  import_label_->hide();
  import_progress_->hide();
  status_row->addWidget(status_label_, 1);
  status_row->addWidget(import_label_);
  status_row->addWidget(import_progress_);
  status_row->addWidget(button("Beenden", buttons_.quit));
  rows->addWidget(status_bar);

  // Actions.
  auto on_click = [this](QPushButton* source, auto action) {
    // Connecting through guarded() matters because an exception must not leave a slot and travel
    // through Qt's event loop.
    connect(source, &QPushButton::clicked, this, guarded(action));
  };
  on_click(buttons_.parameter_help, [this] { show_parameter_help(); });
  on_click(buttons_.start_controlled_chrome, [this] { start_controlled_chrome(); });
  on_click(buttons_.check_controlled_chrome, [this] { check_controlled_chrome(); });
  on_click(buttons_.choose_chrome_path, [this] { choose_chrome_path(); });
  on_click(buttons_.open_login, [this] { open_login(); });
  on_click(buttons_.choose_browser_profile, [this] { choose_browser_profile(); });
  on_click(buttons_.take_package_from_controlled_chrome,
           [this] { take_package_from_controlled_chrome(); });
  on_click(buttons_.take_package_from_olvara_page, [this] { take_package_from_olvara_page(); });
  on_click(buttons_.open_current_package_folder, [this] { open_current_package_folder(); });
  on_click(buttons_.choose_download_dir, [this] { choose_download_dir(); });
  // The field is read at the click, so an edit counts at once, even if the delayed save has not
  // run yet.
  on_click(buttons_.open_download_dir, [this] { services_.open_folder(expanded(download_dir_)); });
  on_click(buttons_.choose_archive_dir, [this] { choose_archive_dir(); });
  on_click(buttons_.open_archive_dir, [this] { services_.open_folder(expanded(archive_dir_)); });
  on_click(buttons_.start_watch, [this] { start_watch(); });
  on_click(buttons_.stop_watch, [this] { stop_watch(); });
  on_click(buttons_.import_existing, [this] { import_existing_files(); });
  on_click(buttons_.choose_file_to_import, [this] { choose_file_to_import(); });
  on_click(buttons_.open_current_package_in_browser, [this] { open_current_package_in_browser(); });
  on_click(buttons_.close_popups_in_browser, [this] { close_popups_in_browser(); });
  on_click(buttons_.check_statistics, [this] { check_statistics_page_from_clipboard(); });
  connect(remove_entry_action_, &QAction::triggered, this,
          guarded([this] { remove_current_package_entry(); }));
  on_click(buttons_.quit, [this] { on_close(); });
}

// Handles three things before the widgets see them: sharing out the table's width, the right-click
// menu of the package field, and Delete for removing an entry. Returning true swallows an event,
// returning false lets the widget go on with it.
bool OlvaraLogApp::eventFilter(QObject* watched, QEvent* event) {
  if (table_ && watched == table_->viewport() && event->type() == QEvent::Resize) {
    // Extra width goes to the stretching columns in proportion to their width.
    int fixed = 0;
    int stretching = 0;
    for (const auto& column : TABLE_COLUMNS)
      (column.stretches ? stretching : fixed) += column.width;
    // At a viewport width of 1164 the extra is 1164 - 240 - 770 = 154. The stretching columns then
    // get 154 * 150 / 770 = 30, 48 and 76 pixels more. Integer division can leave up to two pixels
    // unused. Below 1010 pixels the extra is 0 and the columns keep their base widths.
    const int extra = std::max(0, table_->viewport()->width() - fixed - stretching);
    for (int i = 0; i < int(std::size(TABLE_COLUMNS)); ++i) {
      const auto& column = TABLE_COLUMNS[i];
      table_->header()->resizeSection(
          i, column.width + (column.stretches ? extra * column.width / stretching : 0));
    }
    return false;
  }
  if (package_combo_ && (watched == package_combo_ || watched == package_combo_->lineEdit())) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::RightButton) {
        package_combo_->setFocus(Qt::MouseFocusReason);
        show_package_menu(mouse->globalPosition().toPoint());
        // Swallowing the press keeps the combo box from reacting to the right button as well, for
        // instance by opening its list.
        return true;
      }
    } else if (event->type() == QEvent::ContextMenu) {
      return true;  // the menu above replaces the text field's own
    } else if (event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
               remove_entry_action_->isEnabled()) {
      // Triggering the action, not calling the method, takes the same guarded connection as a
      // click in the menu.
      remove_entry_action_->trigger();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void OlvaraLogApp::show_package_menu(const QPoint& global_position) {
  package_menu_->popup(global_position);
}

// Runs twice in a normal close. The first event is refused and handed to on_close, which sets
// closing_ and calls close() again. That nested event finds the flag set and is accepted.
void OlvaraLogApp::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    event->ignore();
    guarded([this] { on_close(); })();
    // If on_close failed before it set the flag, the event stays ignored and the window stays
    // open.
    if (!closing_) return;
  }
  event->accept();
}

// ---------------------------------------------------------------------------
// Fields

QString OlvaraLogApp::status() const { return status_label_->text(); }

void OlvaraLogApp::set_status(const QString& text) { status_label_->setText(text); }

long long OlvaraLogApp::scan_seconds_value() const {
  // A field that is empty or half typed must not stop a scan or a save, so the last whole number
  // is used instead.
  return scan_seconds_->whole_number().value_or(last_scan_seconds_);
}

long long OlvaraLogApp::debug_port_value() const {
  return debug_port_->whole_number().value_or(last_debug_port_);
}

std::string OlvaraLogApp::login_url_value() const {
  const std::string url = core::text::trim(s(login_url_->text()));
  return url.empty() ? std::string(core::DEFAULT_LOGIN_URL) : url;
}

fs::path OlvaraLogApp::expanded(const QLineEdit* field) const {
  return core::expand_path(s(field->text()));
}

void OlvaraLogApp::set_package_list(const std::vector<std::string>& names) {
  // Replacing the list leaves the text as it is and notifies nobody.
  const QSignalBlocker blocker(package_combo_);
  // clear() also empties the edit text, so the text is kept and put back at the end. Adding the
  // first item to an empty combo box selects it, which setCurrentIndex(-1) undoes. The blocker
  // holds back editTextChanged meanwhile, so that reloading the list does not schedule a save.
  const QString text = package_combo_->currentText();
  package_combo_->clear();
  for (const auto& name : names) package_combo_->addItem(q(name));
  package_combo_->setCurrentIndex(-1);
  package_combo_->setEditText(text);
}

void OlvaraLogApp::_bind_setting_saves() {
  auto save_later = guarded([this] { schedule_save_settings(); });
  for (QLineEdit* field :
       {login_url_, download_dir_, archive_dir_, chrome_path_, browser_profile_}) {
    connect(field, &QLineEdit::textChanged, this, save_later);
  }
  connect(package_combo_, &QComboBox::editTextChanged, this, save_later);
  // The number fields remember their last whole number for readers that meet other text.
  connect(scan_seconds_->editor(), &QLineEdit::textChanged, this, [this] {
    // Text that is no whole number leaves the remembered value alone. Deleting 45 with the
    // backspace key passes through 4, so 4 is what remains once the field is empty.
    if (auto value = scan_seconds_->whole_number()) last_scan_seconds_ = *value;
  });
  connect(debug_port_->editor(), &QLineEdit::textChanged, this, [this] {
    if (auto value = debug_port_->whole_number()) last_debug_port_ = *value;
  });
  connect(scan_seconds_->editor(), &QLineEdit::textChanged, this, save_later);
  connect(debug_port_->editor(), &QLineEdit::textChanged, this, save_later);
}

// ---------------------------------------------------------------------------
// Settings

void OlvaraLogApp::schedule_save_settings() {
  // save_settings can itself change the package field when it normalises the name. Without this
  // check that change would schedule another save from within the save.
  if (saving_settings_) return;
  if (save_after_) {
    // Replacing the timer restarts the delay, so a burst of typing leads to one save. Edits at 0,
    // 100 and 200 ms give a single save at about 350 ms.
    save_after_->stop();
    save_after_->deleteLater();
  }
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  // The lambda holds its own timer because save_after_ may point to a later one, or to nothing, by
  // the time it fires. deleteLater comes before the save, so the timer is released even when
  // saving throws.
  connect(timer, &QTimer::timeout, this, guarded([this, timer] {
            timer->deleteLater();
            save_settings();
          }));
  save_after_ = timer;
  timer->start(SAVE_DELAY_MS);
}

// Collects the fields into one JSON object, writes it to the user settings, then writes the
// package history of the archive. The delayed saves leave include_current_package false, so a name
// that is still being typed is stored as the current package but not added to the package list.
void OlvaraLogApp::save_settings(bool include_current_package) {
  // A save that is scheduled already is forgotten here, not cancelled: it still runs.
  save_after_ = nullptr;
  // Set before current_package_name() is called, since that call may write to the package field.
  // The rollback resets the flag on each way out, including an exception. If it stayed set, no
  // later edit would be saved.
  const QScopedValueRollback<bool> reset(saving_settings_, true);

  const std::string package = current_package_name();
  const std::vector<std::string> packages =
      include_current_package ? merged_package_names(package) : package_history_;
  // The file is written whole, so the three keys that have no field in this window are carried
  // over from the stored version. Leaving one out would erase it at the next save.
  const Json old = core::load_user_config();
  auto taken_over = [&old](const char* key, Json fallback) {
    auto found = old.find(key);
    return found != old.end() ? *found : fallback;
  };
  // Stores the expanded path and not the text as typed.
  auto path_value = [this](const QLineEdit* field) {
    return platform::path_to_utf8(expanded(field));
  };

  Json data = Json::object();
  data["app"] = core::APP_NAME;
  data["version"] = core::APP_VERSION;
  data["login_url"] = login_url_value();
  data["download_dir"] = path_value(download_dir_);
  data["archive_dir"] = path_value(archive_dir_);
  data["current_package"] = package;
  data["packages"] = packages;
  data["olvara_packages"] = taken_over("olvara_packages", Json::array());
  data["package_statuses"] = taken_over("package_statuses", Json::object());
  data["hidden_packages"] = taken_over("hidden_packages", Json::array());
  data["scan_seconds"] = std::max<long long>(2, scan_seconds_value());
  data["chrome_path"] = path_value(chrome_path_);
  data["debug_port"] = std::max<long long>(1, debug_port_value());
  data["browser_profile"] = path_value(browser_profile_);
  data["updated_at"] = core::iso_local(core::now());
  // The result is only noted here and logged further down, so a failure of the user settings does
  // not keep the archive's settings from being written.
  const bool user_saved = core::try_save_json_file(core::user_config_path(), data);

  try {
    core::save_package_history(expanded(archive_dir_), packages, package);
  } catch (const OsError& error) {
    _log("Archiv-Einstellungen konnten nicht gespeichert werden: " + error.message(), true);
  } catch (const ValueError& error) {
    _log("Archiv-Einstellungen konnten nicht gespeichert werden: " + error.message(), true);
  }
  if (!user_saved) _log("Benutzerprofil-Einstellungen konnten nicht gespeichert werden.", true);
  emit settings_saved();
}

// Does the work of closing, whether it starts from the quit button or from closeEvent. closing_ is
// set only after the save, and the close() at the end depends on it, since closeEvent would
// otherwise refuse the event again.
void OlvaraLogApp::on_close() {
  if (closing_) return;
  // A full save follows below, so the delayed one is cancelled and cannot fire while the window is
  // shutting down.
  if (save_after_) {
    save_after_->stop();
    save_after_->deleteLater();
    save_after_ = nullptr;
  }
  // Both are needed: the timer is stopped so that no scan begins, and the flag marks the watch as
  // ended for code that asks.
  watch_enabled_ = false;
  scan_timer_->stop();
  // Imports and scans that wait are dropped; the files of "Vorhandene
  // importieren" (and a chosen file) that wait are counted for the log.
  int left = 0;
  for (const ImportRun& run : runs_) {
    // Runs without a counter are dropped without being reported. The counting has to happen before
    // clear(), which destroys the counters.
    if (run.left) left += run.left();
  }
  runs_.clear();
  try {
    save_settings(true);
  } catch (const std::exception& error) {
    report_action_error(error);  // the window closes all the same
  }
  closing_ = true;
  if (import_running_) {
    // A copy in the archive is never left half-written: the running import ends first.
    hide();
    import_watcher_->waitForFinished();
  }
  if (left > 0) {
    // The three choices keep the German grammar right. One file gives "1 Datei wurde nicht mehr
    // importiert; sie bleibt", three files give "3 Dateien wurden nicht mehr importiert; sie
    // bleiben".
    const std::string line = "Fenster geschlossen: " + std::to_string(left) +
                             (left == 1 ? " Datei wurde" : " Dateien wurden") +
                             " nicht mehr importiert; sie " + (left == 1 ? "bleibt" : "bleiben") +
                             " im Downloadordner " +
                             platform::path_to_utf8(expanded(download_dir_)) + ".";
    _log(line);
    startup_log(line);  // the window's log goes with the window
  }
  close();
}

// ---------------------------------------------------------------------------
// Package state

std::string OlvaraLogApp::current_package_name() {
  const std::string text = s(package_combo_->currentText());
  std::string package = core::normalize_package_name(text);
  // Writes back only on a real difference. Setting the text emits a change signal, which outside a
  // save would schedule one. Callers should expect that asking for the name can alter the field.
  if (package != text) package_combo_->setEditText(q(package));
  return package;
}

std::vector<std::string> OlvaraLogApp::merged_package_names(
    const std::string& current_package) const {
  std::vector<std::string> names = package_history_;
  names.push_back(current_package);
  return core::unique_package_names(names);
}

// Replaces the list in memory with what the archive's settings hold. Names that exist only in
// memory are lost unless they have been saved before.
void OlvaraLogApp::refresh_package_history() {
  package_history_ = core::load_package_history(expanded(archive_dir_), current_package_name());
  set_package_list(package_history_);
}

void OlvaraLogApp::remember_current_package() {
  const std::string package = current_package_name();
  // The order matters: the name is merged, then saved, and only then is the history read back.
  // Reading it before the save would bring back the older list from disk.
  package_history_ = merged_package_names(package);
  save_settings(true);
  refresh_package_history();
  _log("Paket gespeichert: " + package);
  set_status(q("Paket aktiv: " + package));
}

// ---------------------------------------------------------------------------
// Log, rows, help

void OlvaraLogApp::_log(const std::string& message, bool error) {
  std::string line = "[";
  line += core::hms_local(core::now());
  line += error ? "] FEHLER: " : "] INFO: ";
  line += message;
  log_text_->appendPlainText(q(line));
  // Jumps to the newest line after each message, even if the user has scrolled up to read older
  // ones.
  log_text_->verticalScrollBar()->setValue(log_text_->verticalScrollBar()->maximum());
}

void OlvaraLogApp::_add_row(const std::string& status, const fs::path& path,
                            const std::string& detail, const std::string& package) {
  const std::string time = core::readable_local(core::now()).substr(0, 16);  // YYYY-MM-DD HH:MM
  auto* row = new QTreeWidgetItem(
      QStringList{q(time), q(status), q(package), q(row_file_name(path)), q(detail)});
  // Inserted at the top, so the newest attempt comes first. The table takes ownership of the row.
  table_->insertTopLevelItem(0, row);
}

QString OlvaraLogApp::parameter_help_text() {
  const HelpLine options[] = {
      {"--download-dir ORDNER", "Browser-Downloadordner"},
      {"--archive-dir ORDNER", "Zielordner fuer importierte Logs"},
      {"--package NAME", "Paket-/Domainname fuer getrennte Ablage"},
      {"--chrome-path PFAD", "Pfad zum steuerbaren Browser"},
      {"--debug-port ZAHL", "Remote-Debugging-Port, Standard 9223"},
      {"--browser-profile ORDNER", "separates Chrome-Profil"},
      {"--login-url URL", "Loginseite, Standard: " + std::string(core::DEFAULT_LOGIN_URL)},
      {"--scan-seconds ZAHL", "Ueberwachungsintervall"},
      {"--auto-watch", "Ueberwachung direkt starten"},
      {"--import-existing", "Vorhandene passende Downloads beim Start importieren"},
  };
  std::string text =
      "Beispiele:\n"
      "\n"
      "OlvaraLogAssistent.exe --auto-watch\n"
      "\n"
      "OlvaraLogAssistent.exe --download-dir \"%USERPROFILE%\\Downloads\" --archive-dir "
      "\"E:\\olvara-logs\\archive\"\n"
      "\n"
      "OlvaraLogAssistent.exe --package \"meine-domain.de\" --auto-watch\n"
      "\n"
      "Parameter:\n";
  for (const auto& option : options) {
    std::string left = option.option;
    // Pads the option to 28 characters so that the descriptions start in the same column.
    // "--package NAME" has 14 characters and gets 14 spaces. A new option of 28 characters or more
    // would not be cut, but would run straight into its description.
    if (left.size() < 28) left.resize(28, ' ');
    text += left + option.description + "\n";
  }
  text +=
      "\n"
      "Die GUI-Eingaben werden automatisch im Windows-Benutzerprofil gespeichert.\n"
      "Der steuerbare Browser nutzt ein separates Profil und den lokalen Debug-Port.\n"
      "Paketlisten und Statistikstatus kann die App direkt aus diesem Browser lesen.\n";
  return q(text);
}

void OlvaraLogApp::show_parameter_help() {
  services_.show_information(QStringLiteral("Parameter-Hilfe"), parameter_help_text());
}

}  // namespace olvara::assistant
