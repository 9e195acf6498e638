// The download watch and the imports of OlvaraLogApp: scans of the browser's
// download folder, the import of what is already there and of a chosen file,
// and the choice of the two folders.
//
// Imports run on a worker thread, one at a time. Everything that leads up to
// an import and everything that reports it runs on the window's thread, in
// the order a scan or an import of existing files would run without the
// worker: a sequence that reaches an import waits for its result before it
// goes on, and sequences (and scans that fall due meanwhile) wait for each
// other's turn.
#include <QComboBox>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <climits>

#include "assistant/app_window.hpp"
#include "assistant/qt_text.hpp"
#include "core/clock.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace olvara::assistant {
namespace fs = std::filesystem;

namespace {

// A file that stayed the same size for this long is finished; a file last
// changed this long before the watch started is old.
constexpr double SETTLE_SECONDS = 2.0;
constexpr long long MIN_SCAN_SECONDS = 2;

std::string text_of(const fs::path& path) { return platform::path_to_utf8(path); }

double seconds_since_epoch(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

double now_seconds() { return seconds_since_epoch(core::now()); }

double modified_seconds(const platform::FileInfo& info) {
  return static_cast<double>(info.modified_ns) / 1e9;
}

// The entries of a folder (not its subfolders), oldest modification first;
// entries with equal times keep the listing order, an entry whose time cannot
// be read counts as time 0. A folder that cannot be listed (no permission, a
// drive gone) sets `reason` and gives what was listed before the error.
std::vector<fs::path> entries_oldest_first(const fs::path& folder, std::string& reason) {
  std::vector<std::pair<double, fs::path>> entries;
  for (platform::FolderEntry& entry : platform::try_list_folder_entries(folder, reason)) {
    const double time =
        entry.info.kind == platform::FileInfo::Kind::None ? 0.0 : modified_seconds(entry.info);
    entries.emplace_back(time, std::move(entry.path));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> paths;
  for (auto& entry : entries) paths.push_back(std::move(entry.second));
  return paths;
}

// Absolute with links resolved, as the key of a pending file; the path as
// it is when it cannot be resolved.
std::string resolved_text(const fs::path& path) {
  try {
    return text_of(platform::resolve_path(path));
  } catch (const OsError&) {
    return text_of(path);
  }
}

const char* step_text(core::ImportProgress::Step step) {
  switch (step) {
    case core::ImportProgress::Step::Hashing:
      return "Prüfsumme";
    case core::ImportProgress::Step::Copying:
      return "Kopieren";
    case core::ImportProgress::Step::Unpacking:
      return "Entpacken";
  }
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Starting and stopping

void OlvaraLogApp::start_watch() {
  const std::string package = current_package_name();
  remember_current_package();
  watch_enabled_ = true;
  watch_started_at_ = now_seconds();
  pending_sizes_.clear();
  listing_failed_ = false;
  set_status(QStringLiteral("Überwachung läuft."));
  _log("Überwachung gestartet für Paket '" + package + "': " + download_dir_->text().toStdString());
  // One chain of scans: a restart replaces the scan that was due.
  scan_timer_->stop();
  scan_downloads();
}

void OlvaraLogApp::stop_watch() {
  watch_enabled_ = false;
  set_status(QStringLiteral("Überwachung gestoppt."));
  _log("Überwachung gestoppt.");
}

void OlvaraLogApp::schedule_next_scan() {
  const long long seconds = std::max(MIN_SCAN_SECONDS, scan_seconds_value());
  scan_timer_->start(int(std::min<long long>(seconds, INT_MAX / 1000) * 1000));
}

// ---------------------------------------------------------------------------
// Scans

void OlvaraLogApp::scan_downloads() {
  if (scan_queued_) return;  // a scan waits for its turn already
  scan_queued_ = true;
  queue_run(scan_run());
}

OlvaraLogApp::ImportRun OlvaraLogApp::scan_run() {
  struct Scan {
    bool started = false;
    bool schedule_next = false;
    double now = 0;
    std::vector<fs::path> entries;
    std::size_t index = 0;
  };
  auto scan = std::make_shared<Scan>();
  ImportRun run;
  run.next = [this, scan]() -> std::optional<fs::path> {
    if (!scan->started) {
      scan->started = true;
      scan_queued_ = false;
      if (!watch_enabled_) return std::nullopt;  // no further scan either
      scan->schedule_next = true;
      const fs::path folder = expanded(download_dir_);
      if (!platform::file_info(folder).is_folder()) {
        _log("Downloadordner existiert nicht: " + text_of(folder), true);
        return std::nullopt;
      }
      scan->now = now_seconds();
      std::string reason;
      scan->entries = entries_oldest_first(folder, reason);
      if (!reason.empty() && !listing_failed_) {
        // Once per watch start: the same error at every scan would flood the log.
        listing_failed_ = true;
        _log("Downloadordner kann nicht gelesen werden: " + text_of(folder) + " (" + reason + ")",
             true);
      }
    } else if (!watch_enabled_) {
      // Stopped while this scan waited for an import: the rest is left.
      scan->schedule_next = false;
      return std::nullopt;
    }
    while (scan->index < scan->entries.size()) {
      const fs::path& entry = scan->entries[scan->index++];
      if (!core::is_candidate_file(entry)) continue;
      // Size and time now, not from the listing: an import may have taken a while.
      const platform::FileInfo info = platform::file_info(entry);
      if (!info.is_file()) {
        _log("Kann Datei nicht lesen: " + text_of(entry) + " (nicht mehr erreichbar)", true);
        continue;
      }
      const std::uintmax_t size = info.size;
      if (modified_seconds(info) < watch_started_at_ - SETTLE_SECONDS) continue;
      const std::string key = resolved_text(entry);
      auto pending = pending_sizes_.find(key);
      if (pending == pending_sizes_.end()) {
        pending_sizes_[key] = PendingFile{size, scan->now};
        _add_row(std::string(core::STATUS_WAITING), entry,
                 "Download gefunden, warte auf stabile Dateigröße.", current_package_name());
        continue;
      }
      if (pending->second.size == size && scan->now - pending->second.seen_at >= SETTLE_SECONDS) {
        pending_sizes_.erase(pending);
        return entry;
      }
      pending->second = PendingFile{size, scan->now};
    }
    return std::nullopt;
  };
  run.done = [this, scan] {
    if (scan->schedule_next && watch_enabled_) schedule_next_scan();
  };
  return run;
}

// ---------------------------------------------------------------------------
// Imports

void OlvaraLogApp::import_existing_files() {
  struct Existing {
    bool started = false;
    bool folder_missing = false;  // or not listable: reported already
    std::vector<fs::path> entries;
    std::size_t index = 0;
    int count = 0;
  };
  auto existing = std::make_shared<Existing>();
  ImportRun run;
  run.next = [this, existing]() -> std::optional<fs::path> {
    if (!existing->started) {
      existing->started = true;
      const fs::path folder = expanded(download_dir_);
      if (!platform::file_info(folder).is_folder()) {
        _log("Downloadordner existiert nicht: " + text_of(folder), true);
        existing->folder_missing = true;
        return std::nullopt;
      }
      std::string reason;
      existing->entries = entries_oldest_first(folder, reason);
      if (!reason.empty()) {
        _log("Downloadordner kann nicht gelesen werden: " + text_of(folder) + " (" + reason + ")",
             true);
        existing->folder_missing = true;  // no "no files" line after the error
        return std::nullopt;
      }
    }
    while (existing->index < existing->entries.size()) {
      const fs::path& entry = existing->entries[existing->index++];
      if (core::is_candidate_file(entry)) {
        ++existing->count;
        return entry;
      }
    }
    return std::nullopt;
  };
  run.done = [this, existing] {
    if (existing->folder_missing) return;
    if (existing->count == 0) {
      _log("Keine passenden Dateien im Downloadordner gefunden.");
    } else {
      _log("Importlauf abgeschlossen, geprüfte Dateien: " + std::to_string(existing->count) + ".");
    }
  };
  run.left = [existing] {
    int left = 0;
    for (std::size_t i = existing->index; i < existing->entries.size(); ++i) {
      if (core::is_candidate_file(existing->entries[i])) ++left;
    }
    return left;
  };
  queue_run(std::move(run));
}

void OlvaraLogApp::import_one(const fs::path& path) {
  auto pending = std::make_shared<std::optional<fs::path>>(path);
  ImportRun run;
  run.next = [pending] { return std::exchange(*pending, std::nullopt); };
  run.left = [pending] { return pending->has_value() ? 1 : 0; };
  queue_run(std::move(run));
}

void OlvaraLogApp::choose_file_to_import() {
  const std::optional<QString> file = services_.choose_file(
      QStringLiteral("OLVARA-Logdatei auswählen"), download_dir_->text(),
      {QStringLiteral("Log-Archive (*.zip *.gz *.tgz *.tar)"),
       QStringLiteral("Log/Text (*.log *.txt *.csv)"), QStringLiteral("Alle Dateien (*.*)")});
  if (file) import_one(platform::path_from_utf8(file->toStdString()));
}

bool OlvaraLogApp::import_busy() const { return import_running_ || !runs_.empty(); }

bool OlvaraLogApp::next_scan_scheduled() const { return scan_timer_->isActive(); }

void OlvaraLogApp::queue_run(ImportRun run) {
  runs_.push_back(std::move(run));
  pump_runs();
}

// Runs the first waiting sequence up to its next import, or to its end and
// then the next one, until an import runs or nothing waits.
void OlvaraLogApp::pump_runs() {
  if (pumping_ || closing_) return;
  const QScopedValueRollback<bool> reset(pumping_, true);
  while (!import_running_ && !runs_.empty()) {
    std::optional<fs::path> next;
    try {
      next = runs_.front().next();
    } catch (const std::exception& error) {
      report_action_error(error);  // the sequence ends; the others go on
    }
    if (next) {
      begin_import(*next);
      continue;
    }
    std::function<void()> done = std::move(runs_.front().done);
    runs_.pop_front();
    if (done) guarded(done)();
  }
}

bool OlvaraLogApp::begin_import(const fs::path& path) {
  try {
    remember_current_package();
    refresh_archive();
  } catch (const std::exception& error) {
    report_import_failure(path, current_package_name(), error_text(error));
    return false;
  }
  import_path_ = path;
  import_package_ = archive_->package_name;
  import_running_ = true;

  // Progress reaches the window as queued calls, one per step and per tenth
  // of a percent at most.
  // The window waits for the worker before it goes away (on_close, destructor).
  auto last = std::make_shared<std::pair<int, long long>>(-1, -1);
  core::ImportProgressCallback progress = [this, last](const core::ImportProgress& now) {
    const long long permille = now.total ? (long long)(now.done * 1000 / now.total) : -1;
    if (last->first == int(now.step) && last->second == permille) return;
    *last = {int(now.step), permille};
    QMetaObject::invokeMethod(
        this, [this, now] { show_import_progress(now); }, Qt::QueuedConnection);
  };
  import_label_->setText(q("Import: " + row_file_name(path)));
  import_progress_->setRange(0, 0);
  import_label_->show();
  import_progress_->show();

  auto archive = archive_;
  auto import_file = services_.import_file;
  import_watcher_->setFuture(
      QtConcurrent::run([archive, path, import_file, progress]() -> ImportOutcome {
        try {
          return {import_file(*archive, path, progress), {}};
        } catch (const std::exception& error) {
          return {std::nullopt, error_text(error)};
        }
      }));
  return true;
}

void OlvaraLogApp::show_import_progress(const core::ImportProgress& progress) {
  if (!import_running_) return;
  import_label_->setText(
      q("Import: " + row_file_name(import_path_) + " – " + step_text(progress.step)));
  if (progress.total == 0) {
    import_progress_->setRange(0, 0);
  } else {
    import_progress_->setRange(0, 1000);
    import_progress_->setValue(int(progress.done * 1000 / progress.total));
  }
}

void OlvaraLogApp::finish_import() {
  if (!import_running_) return;
  import_running_ = false;
  import_label_->hide();
  import_progress_->hide();
  if (closing_) return;
  const ImportOutcome outcome = import_watcher_->result();
  if (!outcome.result) {
    report_import_failure(import_path_, import_package_, outcome.error);
  } else {
    const core::ImportResult& result = *outcome.result;
    _add_row(result.status, result.source, result.detail, result.package_name);
    _log(result.status + " [" + result.package_name + "]: " + row_file_name(result.source) + " - " +
         result.detail);
    if (result.copied_to) set_status(q("Importiert: " + text_of(*result.copied_to)));
  }
  pump_runs();
}

void OlvaraLogApp::report_import_failure(const fs::path& path, const std::string& package,
                                         const std::string& message) {
  _add_row(std::string(core::STATUS_FAILED), path, message, package);
  _log("Fehler beim Import von " + text_of(path) + ": " + message, true);
  set_status(QStringLiteral("Importfehler."));
}

void OlvaraLogApp::refresh_archive() {
  archive_ = std::make_shared<core::LogArchive>(expanded(archive_dir_), current_package_name());
}

// ---------------------------------------------------------------------------
// Folders

void OlvaraLogApp::choose_download_dir() {
  const std::optional<QString> folder = services_.choose_folder(
      QStringLiteral("Browser-Downloadordner wählen"), download_dir_->text());
  if (!folder) return;
  const std::string text = core::field_path_text(folder->toStdString());
  download_dir_->setText(q(text));
  save_settings(true);
  _log("Downloadordner gesetzt: " + text);
}

void OlvaraLogApp::choose_archive_dir() {
  const std::optional<QString> folder =
      services_.choose_folder(QStringLiteral("Lokales Archiv wählen"), archive_dir_->text());
  if (!folder) return;
  const std::string text = core::field_path_text(folder->toStdString());
  archive_dir_->setText(q(text));
  refresh_archive();
  refresh_package_history();
  save_settings(true);
  _log("Archivordner gesetzt: " + text);
}

}  // namespace olvara::assistant
