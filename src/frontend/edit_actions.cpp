#include "frontend/edit_actions.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QWidget>

namespace ostrelle {

namespace {

// Like an item without target: the command goes to whoever has the keyboard focus, if it
// answers it (the text fields do).
void sendToFirstResponder(const char* command) {
  if (QWidget* focus = QApplication::focusWidget())
    QMetaObject::invokeMethod(focus, command, Qt::DirectConnection);
}

QAction* makeAction(const char* title, QKeySequence::StandardKey key, const char* command) {
  auto* action = new QAction(QString::fromUtf8(title), qApp);
  action->setShortcut(QKeySequence(key));
  action->setShortcutContext(Qt::ApplicationShortcut);
  QObject::connect(action, &QAction::triggered, [command] { sendToFirstResponder(command); });
  return action;
}

}  // namespace

const QList<QAction*>& editActions() {
  // Owned by the application object; never destroyed before it.
  static const QList<QAction*> actions = {
      makeAction("Copy", QKeySequence::Copy, "copy"),
      makeAction("Paste", QKeySequence::Paste, "paste"),
      makeAction("Cut", QKeySequence::Cut, "cut"),
      makeAction("Select All", QKeySequence::SelectAll, "selectAll"),
  };
  return actions;
}

void addEditActions(QWidget* window) {
  window->addActions(editActions());
}

}  // namespace ostrelle
