#include "frontend/bounded_spin_box.h"

namespace ostrelle {

std::optional<int> BoundedSpinBox::typedNumber(const QString& input) const {
  QString text = input;
  if (!prefix().isEmpty() && text.startsWith(prefix())) text.remove(0, prefix().size());
  if (!suffix().isEmpty() && text.endsWith(suffix())) text.chop(suffix().size());
  bool ok = false;
  const int number = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return number;
}

QValidator::State BoundedSpinBox::validate(QString& input, int& pos) const {
  const QValidator::State state = QSpinBox::validate(input, pos);
  if (state != QValidator::Invalid) return state;
  // Out of range, yet a number: let it stand until editing ends, then say why it is refused.
  return typedNumber(input) ? QValidator::Intermediate : state;
}

void BoundedSpinBox::fixup(QString& input) const {
  QSpinBox::fixup(input);
  const std::optional<int> typed = typedNumber(input);
  if (typed && (*typed < minimum() || *typed > maximum()) && refused_) refused_(*typed);
}

}  // namespace ostrelle
