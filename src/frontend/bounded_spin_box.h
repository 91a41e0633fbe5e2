#pragma once
// A number field that says why it puts a value back: a whole number typed outside the
// field's range may be typed in full, and when editing ends it is refused through a callback
// (which tells the user why) and the field shows its value from before. A plain QSpinBox
// swallows such keys or silently puts the old value back.

#include <QSpinBox>
#include <functional>
#include <optional>

namespace ostrelle {

class BoundedSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

  // Called with the number typed when it lies outside the range.
  void setRefused(std::function<void(int typed)> refused) { refused_ = std::move(refused); }

  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 private:
  // The whole number in `input`, without the field's prefix and suffix.
  std::optional<int> typedNumber(const QString& input) const;

  std::function<void(int)> refused_;
};

}  // namespace ostrelle
