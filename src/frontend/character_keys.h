#pragma once
// The character without a mouse: the character's view takes the keyboard focus; the Menu
// key or Shift+F10 opens its menu, Space or Return pokes it, and Escape stops the reply.

#include <QObject>
#include <functional>

class QKeyEvent;
class QWidget;

namespace ostrelle {

class CharacterKeys : public QObject {
 public:
  struct Actions {
    std::function<void()> poke;      // as a short click on the character
    std::function<void()> openMenu;  // the character's menu, at the character
    std::function<void()> stop;      // 「止める」
  };

  // Gives `view` the focus policy and answers its keys; belongs to `view`.
  CharacterKeys(QWidget* view, Actions actions);

  // The action `event` stands for, run; false when the key is not ours.
  bool handle(const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Actions actions_;
};

}  // namespace ostrelle
