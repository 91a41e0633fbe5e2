#include "frontend/accessibility.h"

#include <QAccessible>
#include <QWidget>

namespace ostrelle {

void describeForAccessibility(QWidget* widget, const QString& name, const QString& description) {
  widget->setAccessibleName(name);
  widget->setAccessibleDescription(description);
}

void announceReply(QWidget* view, const QString& text) {
  view->setAccessibleDescription(text);
  // Screen readers speak an alert whatever has the focus; the description change tells
  // those that follow the balloon what it now holds.
  QAccessibleEvent changed(view, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&changed);
  QAccessibleEvent alert(view, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

}  // namespace ostrelle
