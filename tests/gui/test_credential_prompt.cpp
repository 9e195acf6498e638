// The credential window on Qt's offscreen platform: its layout, its keys,
// the error box for empty fields and what it returns.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "batch/credential_prompt.hpp"
#include "batch/credential_prompt_window.hpp"
#include "platform/system.hpp"
#include "tests/support/qt_application.hpp"

using namespace olvara::batch;

namespace {

QApplication& app() { return olvara::test::qt_application("test_credential_prompt"); }

// Widget geometry in window coordinates.
QRect in_window(const QWidget* widget) {
  return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The open error box, if any.
QMessageBox* error_box() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  }
  return nullptr;
}

// Runs `step` once the event loop that the caller starts next is running.
void soon(std::function<void()> step) { QTimer::singleShot(0, &app(), std::move(step)); }

// While it lives: when a step above did not close what it should have, ends
// the blocking windows after a while so that the test fails instead of hanging.
class HangGuard {
 public:
  HangGuard() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] {
      ADD_FAILURE() << "a window stayed open";
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
          dialog->reject();
        }
      }
    });
    timer_.start(10000);
  }

 private:
  QTimer timer_;
};

}  // namespace

TEST(CredentialWindow, LayoutAsDesigned) {
  app();
  CredentialPromptWindow window{QString(), QString()};
  window.present();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(window.windowTitle(), "OLVARA Zugangsdaten");
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "resizable";

  const QFont heading = window.heading()->font();
  EXPECT_EQ(window.heading()->text(), "OLVARA Zugangsdaten");
  EXPECT_EQ(heading.family(), "Segoe UI");
  EXPECT_EQ(heading.pointSize(), 12);
  EXPECT_TRUE(heading.bold());

  // The default explanation, wrapped: at most 460 pixels wide, several lines.
  QLabel* explanation = window.explanation();
  EXPECT_EQ(explanation->text(),
            "Bitte Benutzername/Kundennummer und Passwort eingeben. Die Daten werden lokal per "
            "Windows-DPAPI verschluesselt.");
  EXPECT_LE(explanation->width(), 460);
  EXPECT_GT(explanation->height(), 2 * QFontMetrics(explanation->font()).height() - 1);

  // 18 pixels around, the fields across the whole width, the spaces between rows.
  const QRect head = in_window(window.heading());
  const QRect text = in_window(explanation);
  const QRect identity = in_window(window.identity_field());
  const QRect password = in_window(window.password_field());
  const QRect cancel = in_window(window.cancel_button());
  const QRect save = in_window(window.save_button());
  EXPECT_EQ(head.topLeft(), QPoint(18, 18));
  EXPECT_EQ(text.left(), 18);
  EXPECT_EQ(text.top() - (head.bottom() + 1), 8);
  EXPECT_EQ(identity.left(), 18);
  EXPECT_EQ(identity.width(), window.width() - 36);
  EXPECT_EQ(password.width(), window.width() - 36);
  EXPECT_EQ(cancel.top() - (password.bottom() + 1), 14);
  EXPECT_EQ(save.left() - (cancel.right() + 1), 8);
  EXPECT_EQ(save.right() + 1, window.width() - 18);
  EXPECT_EQ(save.bottom() + 1, window.height() - 18);
  EXPECT_EQ(window.cancel_button()->text(), "Abbrechen");
  EXPECT_EQ(window.save_button()->text(), "Verschluesselt speichern");

  // Room for 44 digits in each field.
  const int digits = QFontMetrics(window.identity_field()->font())
                         .horizontalAdvance(QString(44, QLatin1Char('0')));
  EXPECT_GE(window.identity_field()->width(), digits);

  // The password shows an asterisk per character.
  EXPECT_EQ(window.password_field()->echoMode(), QLineEdit::Password);
  QStyleOptionFrame option;
  option.initFrom(window.password_field());
  EXPECT_EQ(window.password_field()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                                        &option, window.password_field()),
            '*');

  // Centred across, a third down.
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(window.pos(), QPoint(std::max(0, screen.width() - window.width()) / 2,
                                 std::max(0, screen.height() - window.height()) / 3));
}

TEST(CredentialWindow, RowSpacesBetweenLabelsAndFields) {
  app();
  CredentialPromptWindow window("Kurzer Grund", QString());
  window.present();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The labels are the QLabels other than heading and explanation, top to bottom.
  std::vector<QRect> labels;
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label != window.heading() && label != window.explanation())
      labels.push_back(in_window(label));
  }
  ASSERT_EQ(labels.size(), 2u);
  std::sort(labels.begin(), labels.end(), [](QRect a, QRect b) { return a.top() < b.top(); });
  const QRect identity = in_window(window.identity_field());
  const QRect password = in_window(window.password_field());
  EXPECT_EQ(labels[0].top() - (in_window(window.explanation()).bottom() + 1), 14);
  EXPECT_EQ(identity.top() - (labels[0].bottom() + 1), 2);
  EXPECT_EQ(labels[1].top() - (identity.bottom() + 1), 10);
  EXPECT_EQ(password.top() - (labels[1].bottom() + 1), 2);
  // A short reason stays on one line.
  EXPECT_EQ(window.explanation()->text(), "Kurzer Grund");
  EXPECT_LT(window.explanation()->height(),
            2 * QFontMetrics(window.explanation()->font()).height());
}

TEST(CredentialWindow, FocusGoesToTheFirstFieldThatNeedsInput) {
  app();
  CredentialPromptWindow fresh{QString(), QString()};
  fresh.present();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&fresh));
  EXPECT_EQ(fresh.focusWidget(), fresh.identity_field());
  fresh.close();

  CredentialPromptWindow known(QString(), "kunde 4711");
  known.present();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&known));
  EXPECT_EQ(known.identity_field()->text(), "kunde 4711");
  EXPECT_EQ(known.focusWidget(), known.password_field());
}

TEST(CredentialWindow, ReturnSubmitsFromAnywhere) {
  app();
  CredentialPromptWindow window(QString(), "  kunde 4711 ");
  window.present();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClicks(window.password_field(), " pa ss ");
  // Even with the focus on "Abbrechen", Return submits.
  window.cancel_button()->setFocus();
  QTest::keyClick(window.cancel_button(), Qt::Key_Return);
  EXPECT_FALSE(window.isVisible());
  ASSERT_TRUE(window.credentials());
  EXPECT_EQ(window.credentials()->identity, "kunde 4711");
  EXPECT_EQ(window.credentials()->password, " pa ss ");
}

TEST(CredentialWindow, EscapeAndTitleBarCancel) {
  app();
  CredentialPromptWindow escaped(QString(), "kunde");
  escaped.present();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&escaped));
  QTest::keyClicks(escaped.password_field(), "pw");
  QTest::keyClick(escaped.password_field(), Qt::Key_Escape);
  EXPECT_FALSE(escaped.isVisible());
  EXPECT_FALSE(escaped.credentials());

  CredentialPromptWindow closed(QString(), "kunde");
  closed.present();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&closed));
  closed.password_field()->setText("pw");
  closed.close();
  EXPECT_FALSE(closed.isVisible());
  EXPECT_FALSE(closed.credentials());
}

TEST(CredentialWindow, EmptyFieldsShowTheErrorBoxAndKeepTheWindowOpen) {
  app();
  struct Case {
    const char* identity;
    const char* password;
  } cases[] = {{"kunde", ""}, {"   ", "pw"}, {"", ""}};
  for (const auto& c : cases) {
    CredentialPromptWindow window{QString(), QString()};
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.identity_field()->setText(c.identity);
    window.password_field()->setText(c.password);

    QString title, text;
    HangGuard guard;
    soon([&] {
      if (QMessageBox* box = error_box()) {
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
      }
    });
    QTest::keyClick(window.password_field(), Qt::Key_Return);  // returns once the box is closed
    EXPECT_EQ(title, "OLVARA Zugangsdaten") << c.identity << "/" << c.password;
    EXPECT_EQ(text, "Bitte Benutzername/Kundennummer und Passwort eingeben.");
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.credentials());
  }
}

// The window as the batch gets it: through the module beside the program,
// loaded at the first call. The test reaches the module's window only
// through Qt's own classes and the parts' object names.
class ModuleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    set_credential_prompt_module_dir(std::filesystem::path(OLVARA_BINARY_DIR) / "batch");
  }
  void TearDown() override { set_credential_prompt_module_dir(std::nullopt); }

  static QDialog* open_window() {
    return qobject_cast<QDialog*>(QApplication::activeModalWidget());
  }
  template <class T>
  static T* part(const char* name) {
    QDialog* window = open_window();
    return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
};

TEST_F(ModuleWindow, ShowCredentialPromptBlocksUntilTheWindowCloses) {
  HangGuard guard;
  // Submitted through the button.
  soon([] {
    ASSERT_NE(open_window(), nullptr);
    EXPECT_EQ(part<QLabel>("explanation")->text(), "Grund <b>nicht</b> fett");
    part<QLineEdit>("password")->setText("geheim");
    part<QPushButton>("save")->click();
  });
  CredentialPromptResult entered = show_credential_prompt("Grund <b>nicht</b> fett", " kunde ");
  ASSERT_TRUE(entered.credentials);
  EXPECT_FALSE(entered.timed_out);
  EXPECT_EQ(entered.credentials->identity, "kunde");
  EXPECT_EQ(entered.credentials->password, "geheim");

  // Cancelled through the button.
  soon([] {
    ASSERT_NE(open_window(), nullptr);
    part<QPushButton>("cancel")->click();
  });
  CredentialPromptResult cancelled = show_credential_prompt("", "");
  EXPECT_FALSE(cancelled.credentials);
  EXPECT_FALSE(cancelled.timed_out);
}

TEST_F(ModuleWindow, WindowWithATimeLimitClosesItselfEvenWithTheErrorBoxOpen) {
  HangGuard guard;
  // Nobody answers.
  CredentialPromptResult unanswered = show_credential_prompt("", "kunde", 0.3);
  EXPECT_TRUE(unanswered.timed_out);
  EXPECT_FALSE(unanswered.credentials);
  EXPECT_EQ(open_window(), nullptr);

  // Someone pressed Return with an empty password and walked away: the
  // error box is open when the time runs out.
  bool box_seen = false;
  soon([&] {
    ASSERT_NE(open_window(), nullptr);
    QTest::keyClick(part<QLineEdit>("password"), Qt::Key_Return);  // returns when the box closes
    box_seen = true;
  });
  CredentialPromptResult walked_away = show_credential_prompt("", "kunde", 0.5);
  EXPECT_TRUE(box_seen);
  EXPECT_TRUE(walked_away.timed_out);
  EXPECT_FALSE(walked_away.credentials);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // Answered in time: the limit does not matter.
  soon([] {
    part<QLineEdit>("password")->setText("pw");
    part<QPushButton>("save")->click();
  });
  CredentialPromptResult answered = show_credential_prompt("", "kunde", 30);
  EXPECT_FALSE(answered.timed_out);
  ASSERT_TRUE(answered.credentials);
  EXPECT_EQ(answered.credentials->password, "pw");
}

TEST(CredentialWindowCheck, OffscreenPlatformNeedsNoDisplay) {
  const auto saved = olvara::platform::get_env("QT_QPA_PLATFORM");
  olvara::platform::set_env("QT_QPA_PLATFORM", "offscreen");
  EXPECT_EQ(window_toolkit_problem(), std::nullopt);
  olvara::platform::set_env("QT_QPA_PLATFORM", saved);
}
