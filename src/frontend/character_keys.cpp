/*
 * Watches the events of the view it is parented to and turns key presses into the three supplied
 * callbacks. A key press and the keyboard's own context menu request can both open the menu;
 * whatever matches is swallowed, and the rest goes on to the view.
 */
#include "frontend/character_keys.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace ostrelle {

CharacterKeys::CharacterKeys(QWidget* view, Actions actions)
    : QObject(view), actions_(std::move(actions)) {
  view->setFocusPolicy(Qt::StrongFocus);
  view->installEventFilter(this);
}

bool CharacterKeys::handle(const QKeyEvent& event) {
  // The keypad's Enter carries KeypadModifier; left in, it would fail the NoModifier test below.
  const Qt::KeyboardModifiers mods =
      event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
  const int key = event.key();
  std::function<void()>* action = nullptr;
  if (key == Qt::Key_Menu || (key == Qt::Key_F10 && mods == Qt::ShiftModifier))
    action = &actions_.openMenu;
  else if (mods == Qt::NoModifier &&
           (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter))
    action = &actions_.poke;
  else if (mods == Qt::NoModifier && key == Qt::Key_Escape)
    action = &actions_.stop;
  if (!action) return false;
  // An empty callback still uses up the key: true keeps it from the view.
  if (*action) (*action)();
  return true;
}

bool CharacterKeys::eventFilter(QObject* /*watched*/, QEvent* event) {
  if (event->type() == QEvent::KeyPress) return handle(static_cast<const QKeyEvent&>(*event));
  // The context menu's own key event (the Menu key) comes as this; ours opens the menu.
  if (event->type() == QEvent::ContextMenu) {
    const auto* menu = static_cast<QContextMenuEvent*>(event);
    if (menu->reason() == QContextMenuEvent::Keyboard) {
      if (actions_.openMenu) actions_.openMenu();
      return true;
    }
  }
  return false;
}

}  // namespace ostrelle
