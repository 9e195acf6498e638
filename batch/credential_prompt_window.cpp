// The credential window in Qt Widgets, the check that a window can be shown
// at all before Qt is started, and the module's entry that the batch calls.
#include "batch/credential_prompt_window.hpp"

#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QSpacerItem>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <exception>

#include "batch/credential_prompt_module.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/memory_wipe.hpp"
#include "platform/system.hpp"

#if defined(_WIN32)
#define OLVARA_PROMPT_EXPORT __declspec(dllexport)
#else
#include <X11/Xlib.h>
#define OLVARA_PROMPT_EXPORT __attribute__((visibility("default")))
#endif

namespace olvara::batch {
namespace {

// Outer padding of the window and the space around its rows, in pixels.
constexpr int kPadding = 18;
constexpr int kAboveExplanation = 8;
constexpr int kBelowExplanation = 14;
constexpr int kAboveField = 2;
constexpr int kBelowIdentity = 10;
constexpr int kBelowPassword = 14;
constexpr int kBetweenButtons = 8;

void add_space(QGridLayout* grid, int row, int height) {
  grid->addItem(new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed), row, 0, 1, 2);
}

// Room for PROMPT_FIELD_CHARS digits plus the frame that the style draws
// around the text (taken from the field's own size hint).
void set_field_width(QLineEdit* field) {
  QFontMetrics metrics(field->font());
  const int frame = field->sizeHint().width() - metrics.horizontalAdvance(QLatin1Char('x')) * 17;
  field->setMinimumWidth(metrics.horizontalAdvance(QString(PROMPT_FIELD_CHARS, QLatin1Char('0'))) +
                         std::max(frame, 0));
}

// Width of the explanation: its longest line when wrapped at PROMPT_WRAP_WIDTH.
int explanation_width(const QLabel* label) {
  QFontMetrics metrics(label->font());
  const QRect bounds = metrics.boundingRect(QRect(0, 0, PROMPT_WRAP_WIDTH, 1 << 20),
                                            Qt::AlignLeft | Qt::TextWordWrap, label->text());
  return std::min(bounds.width() + 1, PROMPT_WRAP_WIDTH);
}

// Starts the window application unless one runs already (that it is a
// window application, window_toolkit_problem() has made sure).
void start_window_application() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "OlvaraLogBatch";
  static char* argv[] = {name, nullptr};
  // Kept for the rest of the process: Qt does not like an application object
  // that is torn down among the other static objects at exit.
  new QApplication(argc, argv);
}

// The UTF-8 form of a secret text; the intermediate copy is wiped.
std::string utf8_of(const QString& text) {
  QByteArray bytes = text.toUtf8();
  std::string utf8(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  platform::wipe_memory(bytes.data(), static_cast<std::size_t>(bytes.size()));
  return utf8;
}

// Hands one field back to the caller.
void put(const OlvaraPromptCall& call, OlvaraPromptField field, const std::string& text) {
  call.put(call.context, field, text.data(), text.size());
}

}  // namespace

CredentialPromptWindow::CredentialPromptWindow(const QString& reason,
                                               const QString& default_identity) {
  setWindowTitle(QString::fromUtf8(PROMPT_TITLE));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(0, 1);
  // Not resizable: the window keeps the size its content needs.
  grid->setSizeConstraint(QLayout::SetFixedSize);

  heading_ = new QLabel(QString::fromUtf8(PROMPT_TITLE), this);
  heading_->setFont(QFont(QStringLiteral("Segoe UI"), 12, QFont::Bold));
  grid->addWidget(heading_, 0, 0, 1, 2, Qt::AlignLeft);

  add_space(grid, 1, kAboveExplanation);
  explanation_ =
      new QLabel(reason.isEmpty() ? QString::fromUtf8(PROMPT_DEFAULT_REASON) : reason, this);
  explanation_->setObjectName(QStringLiteral("explanation"));
  explanation_->setTextFormat(Qt::PlainText);
  explanation_->setWordWrap(true);
  explanation_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  explanation_->setFixedWidth(explanation_width(explanation_));
  grid->addWidget(explanation_, 2, 0, 1, 2, Qt::AlignLeft);
  add_space(grid, 3, kBelowExplanation);

  auto* identity_label = new QLabel(QStringLiteral("Benutzername oder Kundennummer"), this);
  grid->addWidget(identity_label, 4, 0, 1, 2, Qt::AlignLeft);
  add_space(grid, 5, kAboveField);
  identity_ = new QLineEdit(default_identity, this);
  identity_->setObjectName(QStringLiteral("identity"));
  set_field_width(identity_);
  grid->addWidget(identity_, 6, 0, 1, 2);
  add_space(grid, 7, kBelowIdentity);

  auto* password_label = new QLabel(QStringLiteral("Passwort"), this);
  grid->addWidget(password_label, 8, 0, 1, 2, Qt::AlignLeft);
  add_space(grid, 9, kAboveField);
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("password"));
  password_->setEchoMode(QLineEdit::Password);
  // One asterisk per character, whatever the style's own mask character is.
  password_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
  set_field_width(password_);
  grid->addWidget(password_, 10, 0, 1, 2);
  add_space(grid, 11, kBelowPassword);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
  save_ = new QPushButton(QStringLiteral("Verschluesselt speichern"), this);
  // Names by which a caller that has no access to this class (the module's
  // own tests through the loader) finds the parts.
  cancel_->setObjectName(QStringLiteral("cancel"));
  save_->setObjectName(QStringLiteral("save"));
  // Return belongs to the window (below), not to the button that has the focus.
  for (QPushButton* button : {cancel_, save_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  buttons->addWidget(cancel_);
  buttons->addSpacing(kBetweenButtons);
  buttons->addWidget(save_);
  grid->addLayout(buttons, 12, 0, 1, 2, Qt::AlignRight);

  connect(save_, &QPushButton::clicked, this, [this] { submit(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
  for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this,
            [this] { submit(); });
  }
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
          [this] { cancel(); });

  focus_password_ = !default_identity.isEmpty();
}

void CredentialPromptWindow::place_on_screen() {
  ensurePolished();
  layout()->activate();
  adjustSize();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QSize area = screen->geometry().size();
  const int x = std::max(0, area.width() - width()) / 2;
  const int y = std::max(0, area.height() - height()) / 3;
  move(x, y);
}

void CredentialPromptWindow::present() {
  place_on_screen();
  show();
}

void CredentialPromptWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();
  activateWindow();
  (focus_password_ ? password_ : identity_)->setFocus(Qt::ActiveWindowFocusReason);
}

void CredentialPromptWindow::submit() {
  const std::string identity = core::text::trim(identity_->text().toStdString());
  std::string password = utf8_of(password_->text());
  platform::WipeOnExit wipe_password(password);
  if (identity.empty() || password.empty()) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(PROMPT_TITLE),
                    QString::fromUtf8(PROMPT_EMPTY_FIELDS), QMessageBox::Ok, this);
    box.exec();
    return;
  }
  credentials_ = LoginCredentials{identity, password};
  accept();
}

void CredentialPromptWindow::cancel() {
  credentials_.reset();
  reject();
}

void CredentialPromptWindow::give_up() {
  // An error box of submit() runs an event loop of its own inside ours:
  // close it first, or the window would wait for it.
  for (QMessageBox* box : findChildren<QMessageBox*>()) box->done(QMessageBox::Ok);
  cancel();
}

std::optional<std::string> window_toolkit_problem() {
  if (QCoreApplication::instance()) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) return std::nullopt;
    return "das Programm laeuft ohne Fensteroberflaeche";
  }
#if defined(_WIN32)
  return std::nullopt;
#else
  // The first platform Qt would try: "name[:options][;fallback...]".
  std::string platform = platform::get_env("QT_QPA_PLATFORM").value_or("");
  platform = platform.substr(0, platform.find_first_of(";:"));
  const std::string display = platform::get_env("DISPLAY").value_or("");
  const bool wayland = !platform::get_env("WAYLAND_DISPLAY").value_or("").empty();

  if (platform == "offscreen" || platform == "minimal") return std::nullopt;
  if (platform.starts_with("wayland")) {
    if (wayland) return std::nullopt;
    return "keine Wayland-Anzeige erreichbar (WAYLAND_DISPLAY ist nicht gesetzt)";
  }
  if (platform.empty() || platform == "xcb") {
    if (!display.empty()) {
      if (Display* connection = XOpenDisplay(nullptr)) {
        XCloseDisplay(connection);
        return std::nullopt;
      }
    }
    // Without an X display Qt falls back to Wayland only when nothing was chosen.
    if (platform.empty() && wayland) return std::nullopt;
    if (display.empty()) return "keine Bildschirmanzeige erreichbar (DISPLAY ist nicht gesetzt)";
    return "keine Bildschirmanzeige erreichbar (DISPLAY=" + display + ")";
  }
  // Another platform that the user chose on purpose: let Qt try it.
  return std::nullopt;
#endif
}

namespace {

// One call of the module's entry: shows the window (with the call's time
// limit) and hands the entered fields or the problem back through call.put.
// Returns an OlvaraPromptOutcome.
int run_credential_prompt(const OlvaraPromptCall& call) {
  if (auto problem = window_toolkit_problem()) {
    put(call, OLVARA_PROMPT_PROBLEM, *problem);
    return OLVARA_PROMPT_FAILED;
  }
  start_window_application();
  CredentialPromptWindow window(
      QString::fromUtf8(call.reason ? call.reason : ""),
      QString::fromUtf8(call.default_identity ? call.default_identity : ""));
  bool timed_out = false;
  QTimer limit;
  if (call.time_limit_seconds > 0) {
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &window, [&] {
      timed_out = true;
      window.give_up();
    });
    const double ms = std::min(call.time_limit_seconds * 1000.0, double(INT_MAX));
    limit.start(static_cast<int>(ms));
  }
  window.place_on_screen();
  window.exec();
  if (timed_out && !window.credentials()) return OLVARA_PROMPT_TIMED_OUT;
  if (!window.credentials()) return OLVARA_PROMPT_CANCELLED;
  put(call, OLVARA_PROMPT_IDENTITY, window.credentials()->identity);
  put(call, OLVARA_PROMPT_PASSWORD, window.credentials()->password);
  return OLVARA_PROMPT_ENTERED;
}

}  // namespace

}  // namespace olvara::batch

// The module's entry (batch/credential_prompt_module.hpp). Nothing may
// escape it: the caller is another module.
extern "C" OLVARA_PROMPT_EXPORT int olvara_credential_prompt_show(const OlvaraPromptCall* call) {
  if (!call || !call->put || call->version != OLVARA_PROMPT_INTERFACE_VERSION) {
    return OLVARA_PROMPT_FAILED;
  }
  const auto problem = [call](const std::string& text) {
    olvara::batch::put(*call, OLVARA_PROMPT_PROBLEM, text);
    return OLVARA_PROMPT_FAILED;
  };
  try {
    return olvara::batch::run_credential_prompt(*call);
  } catch (const std::exception& error) {
    return problem(olvara::error_text(error));
  } catch (...) {
    return problem("unbekannter Fehler im Zugangsdatenfenster");
  }
}
