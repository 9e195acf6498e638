// The Qt window of the credential module (OlvaraCredentialPrompt). Internal
// to the module and its tests; the batch reaches it only through
// batch/credential_prompt.hpp, which loads the module.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

#include "batch/credentials.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace olvara::batch {

inline constexpr const char* PROMPT_TITLE = "OLVARA Zugangsdaten";
inline constexpr const char* PROMPT_DEFAULT_REASON =
    "Bitte Benutzername/Kundennummer und Passwort eingeben. Die Daten werden lokal per "
    "Windows-DPAPI verschluesselt.";
inline constexpr const char* PROMPT_EMPTY_FIELDS =
    "Bitte Benutzername/Kundennummer und Passwort eingeben.";
// Longest line of the explanation, in pixels.
inline constexpr int PROMPT_WRAP_WIDTH = 460;
// Width of the input fields, in digits of the field's font.
inline constexpr int PROMPT_FIELD_CHARS = 44;

class CredentialPromptWindow : public QDialog {
 public:
  CredentialPromptWindow(const QString& reason, const QString& default_identity);

  // Computes the layout and moves the window to x = (screen width - window
  // width) / 2 and y = (screen height - window height) / 3 of the primary
  // screen, rounded down and at least 0.
  void place_on_screen();
  // place_on_screen(), then shows the window without blocking. When shown the
  // window raises itself and takes the input focus.
  void present();
  // The entered credentials once the window was submitted; nothing before
  // that and after cancelling.
  const std::optional<LoginCredentials>& credentials() const { return credentials_; }

  // Submitting (Return, "Verschluesselt speichern"): with both fields filled
  // remembers them and closes; otherwise shows the error box and stays open.
  void submit();
  // Cancelling (Escape, "Abbrechen", the title bar): closes without credentials.
  void cancel();
  // Closes the window without credentials, together with an error box that
  // may be open (the time limit ran out).
  void give_up();

  QLabel* heading() const { return heading_; }
  QLabel* explanation() const { return explanation_; }
  QLineEdit* identity_field() const { return identity_; }
  QLineEdit* password_field() const { return password_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* save_button() const { return save_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* heading_ = nullptr;
  QLabel* explanation_ = nullptr;
  QLineEdit* identity_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
  bool focus_password_ = false;
  std::optional<LoginCredentials> credentials_;
};

// Why no window can be shown here, or nothing when one can. Checked without
// starting the toolkit, which would end the process when it finds no display:
// Windows always has one; elsewhere the chosen platform (QT_QPA_PLATFORM)
// decides, and for X11 a display connection is opened and closed again.
std::optional<std::string> window_toolkit_problem();

}  // namespace olvara::batch
