#pragma once
// The window 「思い出」: what the current ghost remembers, in two parts (what it knows about
// the user; the story so far), which the user can edit and save, take the last automatic
// update back, pause updates, or forget everything (after a confirmation).

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "frontend/tell_user.h"
#include "stores/memory_actions.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ostrelle {

class MemoryWindow : public QWidget {
 public:
  explicit MemoryWindow(MemoryActions& memory);

  // Fills the window from the current ghost's memory and shows it in front.
  void open();
  // Reads the memory again (after a switch or an update), keeping nothing typed.
  void refresh();

  // Asks the user whether to forget everything; a message box unless a test sets another.
  void setConfirm(std::function<bool()> confirm) { confirm_ = std::move(confirm); }

  QPlainTextEdit* aboutUserField() { return aboutUser_; }
  QPlainTextEdit* storyField() { return story_; }
  QPushButton* saveButton() { return save_; }
  QPushButton* undoButton() { return undo_; }
  QCheckBox* pauseBox() { return pause_; }
  QPushButton* forgetButton() { return forget_; }
  // Whether memory is on, and what went wrong last.
  QLabel* statusLabel() { return status_; }
  QLabel* messageLabel() { return message_; }

 private:
  void build();
  // After an action: the memory as it is now, or the failure (with the fields as typed).
  void show(const std::optional<std::string>& failure);

  MemoryActions& memory_;
  std::function<bool()> confirm_;
  bool filling_ = false;
  std::string ghost_folder_;  // whose memory the window shows
  QLabel* status_ = nullptr;
  QPlainTextEdit* aboutUser_ = nullptr;
  QPlainTextEdit* story_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* undo_ = nullptr;
  QCheckBox* pause_ = nullptr;
  QPushButton* forget_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace ostrelle
