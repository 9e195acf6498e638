#include "assistant/number_field.hpp"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>

#include "core/cli.hpp"

namespace olvara::assistant {

NumberField::NumberField(long long minimum, long long maximum, int width_chars, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum), width_chars_(width_chars) {
  // No correction when the field loses the focus: what was typed stays.
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setKeyboardTracking(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

std::optional<long long> NumberField::whole_number() const {
  return core::parse_whole_number(text().toStdString());
}

void NumberField::set_number(long long value) { lineEdit()->setText(QString::number(value)); }

// A step from a number moves it by `steps` and holds it to the range; a step
// from a text that is no number starts at the lower end.
void NumberField::stepBy(int steps) {
  const std::optional<long long> current = whole_number();
  long long next = current ? std::clamp(*current + steps, minimum_, maximum_) : minimum_;
  set_number(next);
  selectAll();
}

QValidator::State NumberField::validate(QString&, int&) const { return QValidator::Acceptable; }

QAbstractSpinBox::StepEnabled NumberField::stepEnabled() const {
  if (isReadOnly()) return StepNone;
  const std::optional<long long> current = whole_number();
  if (!current) return StepUpEnabled | StepDownEnabled;
  StepEnabled enabled = StepNone;
  if (*current < maximum_) enabled |= StepUpEnabled;
  if (*current > minimum_) enabled |= StepDownEnabled;
  return enabled;
}

QSize NumberField::sizeHint() const {
  ensurePolished();
  const QFontMetrics metrics(font());
  QSize content(metrics.horizontalAdvance(QString(width_chars_, QLatin1Char('0'))),
                lineEdit()->sizeHint().height());
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  return style()->sizeFromContents(QStyle::CT_SpinBox, &option, content, this);
}

QSize NumberField::minimumSizeHint() const { return sizeHint(); }

}  // namespace olvara::assistant
