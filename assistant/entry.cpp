/*
 * Starts the assistant and keeps a log of how far the start got. Arguments are parsed before any
 * application object exists, so help and usage errors end without a window. Otherwise the window
 * is created, forced to the front several times and handed to the event loop. An exception on the
 * way goes to the log and a message box, which shares the caller's application holder so that it
 * works whether or not the application was already built.
 */
#include "assistant/entry.hpp"

#include <QApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "assistant/app_window.hpp"
#include "assistant/start_values.hpp"
#include "core/clock.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"
#include "platform/console.hpp"
#include "platform/file_append.hpp"
#include "platform/windows.hpp"

namespace olvara::assistant {
namespace fs = std::filesystem;

namespace {

// Empty means the default path. As a function-local static it is built on first use, so logging
// does not depend on the order in which other statics are set up.
std::optional<fs::path>& startup_log_override() {
  static std::optional<fs::path> path;
  return path;
}

// Line breaks as Windows writes them: every LF (alone or after CR) becomes CR LF.
std::string with_crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The CR of a pair is dropped because the LF after it writes its own: "a\r\nb" comes out
    // unchanged instead of with two CRs. A CR without an LF after it is copied.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  return out;
}

const char* state_text(const QWidget& window) {
  if (!window.isVisible()) return "withdrawn";
  const Qt::WindowStates state = window.windowState();
  // The states are flags and can be combined, so the order decides: a maximized window that is
  // minimized reports "iconic", not "zoomed".
  if (state & Qt::WindowMinimized) return "iconic";
  if (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) return "zoomed";
  return "normal";
}

// The window toolkit's application object: the one that runs, or a new one
// that lives until `holder` goes.
QApplication& window_application(std::optional<QApplication>& holder) {
  if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
  // QApplication keeps references to argc and argv for its whole life, so both are static rather
  // than locals of this call.
  static int argc = 1;
  static char name[] = "OlvaraLogAssistent";
  static char* argv[] = {name, nullptr};
  holder.emplace(argc, argv);
  return *holder;
}

// Step 8 of the start: log, message box, non-zero status.
int fail_start(const std::exception& error, std::optional<QApplication>& application) {
  // Logged before the box is tried, so the message is kept even if no application can be created.
  // This call stands outside the try and relies on startup_log catching its own failures.
  startup_log("fatal: " + error_type_name(error) + ": " + error.what() + "\n" + error_trace(error));
  try {
    window_application(application);
    // The message may name a path or a package: shown as text, never as markup.
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(core::APP_NAME),
                    QStringLiteral("Start fehlgeschlagen:\n") + QString::fromUtf8(error.what()),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  } catch (...) {
    // The message is in the start-up log.
  }
  return 1;
}

}  // namespace

fs::path startup_log_path() {
  if (startup_log_override()) return *startup_log_override();
  return core::app_base_dir() / STARTUP_LOG_NAME;
}

void set_startup_log_path(std::optional<fs::path> path) {
  startup_log_override() = std::move(path);
}

void startup_log(const std::string& message) {
  try {
    const std::string line = with_crlf(core::iso_local(core::now()) + " " + message + "\n");
    platform::append_file_unsynced(startup_log_path(), line);
  } catch (...) {
    // A log that cannot be written is passed over.
  }
}

void force_show_window(QWidget& window) {
  try {
    window.showNormal();
    if (QLayout* layout = window.layout()) layout->activate();
    // Delivers pending layout requests now, so that the geometry logged below reflects the
    // finished layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window.raise();
    window.activateWindow();
    const WId frame = window.winId();
    platform::restore_and_activate_window(static_cast<platform::WindowHandle>(frame));
    const QRect geometry = window.geometry();
    const bool mapped = window.isVisible();
    // Mapped only means that Qt counts the window as shown; viewable also needs a native window
    // that the system reports as exposed.
    const bool viewable = mapped && window.windowHandle() && window.windowHandle()->isExposed();
    startup_log(
        "window id=" + std::to_string(static_cast<unsigned long long>(window.effectiveWinId())) +
        " frame=" + QStringLiteral("0x%1").arg(quint64(frame), 0, 16).toStdString() +
        " state=" + state_text(window) + " mapped=" + (mapped ? "1" : "0") +
        " viewable=" + (viewable ? "1" : "0") + " geometry=" + std::to_string(geometry.width()) +
        "x" + std::to_string(geometry.height()) + "+" + std::to_string(geometry.x()) + "+" +
        std::to_string(geometry.y()));
  } catch (const std::exception& error) {
    startup_log("force_show_window failed: " + error_type_name(error) + ": " + error.what());
  }
}

int main(const std::vector<std::string>& arguments) {
  startup_log("main start");
  std::optional<QApplication> application;
  try {
    const ParsedArgs parsed = parse_args(arguments);
    if (!parsed.values) {
      platform::write_standard_output(parsed.out);
      platform::write_standard_error(parsed.err);
      return parsed.exit_code;
    }
    startup_log("args parsed");

    window_application(application);
    QPointer<OlvaraLogApp> window = new OlvaraLogApp(*parsed.values);
    // Closing the window destroys it, and that ends the event loop.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Queued, so quit runs from the event loop after the window's destructor has finished, not in
    // the middle of it.
    QObject::connect(window, &QObject::destroyed, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    startup_log("app created");

    force_show_window(*window);
    QCoreApplication::processEvents();
    // The first call's events have been processed by now, so this one acts on, and logs, a window
    // that has had the chance to appear.
    force_show_window(*window);
    for (int delay : {300, 1500}) {
      // The window is the timer's context object: if it is destroyed earlier, the call is dropped
      // and the pointer is not dereferenced.
      QTimer::singleShot(delay, window, [window] { force_show_window(*window); });
    }
    if (QWindow* handle = window->windowHandle()) {
      handle->setFlag(Qt::WindowStaysOnTopHint, true);
      QTimer::singleShot(1200, window, [window] {
        if (QWindow* shown = window->windowHandle()) {
          shown->setFlag(Qt::WindowStaysOnTopHint, false);
        }
      });
    }

    startup_log("mainloop start");
    QApplication::exec();
    startup_log("mainloop ended");
    // After a normal close the QPointer is already null and this does nothing. The application,
    // declared outside the try, still exists here, as a widget's destruction requires.
    delete window;  // when the loop ended otherwise
    return 0;
  } catch (const std::exception& error) {
    return fail_start(error, application);
  }
}

}  // namespace olvara::assistant
