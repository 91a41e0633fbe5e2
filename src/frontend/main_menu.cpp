#include "frontend/main_menu.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace ostrelle {

namespace {

// Like an item without target: the command goes to whoever has the keyboard focus, if it
// answers it (the text fields do).
void sendToFirstResponder(const char* command) {
  if (QWidget* focus = QApplication::focusWidget())
    QMetaObject::invokeMethod(focus, command, Qt::DirectConnection);
}

}  // namespace

std::unique_ptr<QMenuBar> createMainMenu() {
  auto bar = std::make_unique<QMenuBar>();
  QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
  QAction* copy = edit->addAction(QStringLiteral("Copy"));
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  QObject::connect(copy, &QAction::triggered, [] { sendToFirstResponder("copy"); });
  QAction* paste = edit->addAction(QStringLiteral("Paste"));
  paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  QObject::connect(paste, &QAction::triggered, [] { sendToFirstResponder("paste"); });
  return bar;
}

}  // namespace ostrelle
