// A spin box for a whole number that holds free text, as the user typed it.
// Its arrows (and the Up/Down keys) step within a range, but the text itself
// is never checked, corrected or clamped: a value outside the range or a text
// that is no number stays until the user changes it. Readers take
// whole_number() and decide what to do when it is none.
#pragma once

#include <QAbstractSpinBox>
#include <optional>

class QLineEdit;

namespace olvara::assistant {

class NumberField : public QAbstractSpinBox {
 public:
  // `width_chars`: room for that many digits, plus the arrows.
  NumberField(long long minimum, long long maximum, int width_chars, QWidget* parent = nullptr);

  // The text as a whole number ("12", " +12 "), or nothing.
  std::optional<long long> whole_number() const;
  void set_number(long long value);

  // The text field inside; its textChanged signal reports every write.
  QLineEdit* editor() const { return lineEdit(); }

  long long minimum() const { return minimum_; }
  long long maximum() const { return maximum_; }

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  StepEnabled stepEnabled() const override;

 private:
  long long minimum_;
  long long maximum_;
  int width_chars_;
};

}  // namespace olvara::assistant
