#pragma once
// A small floating window with one text field and the buttons "送信" and "キャンセル" that
// hands the submitted text to an action fixed at creation. It serves as the talk entry and,
// with a masked field, as the API key dialog.

#include <QRect>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace ostrelle {

// The field of a text entry: a wrapping multi-line field, or a masked single-line one.
class EntryField {
 public:
  virtual ~EntryField() = default;
  virtual QWidget* widget() = 0;
  virtual QString stringValue() const = 0;
  virtual void setStringValue(const QString& text) = 0;
};

class TextEntryWindowController {
 public:
  // Takes the submitted text; false keeps the entry open with its text (the action has said
  // why with setNotice).
  using Action = std::function<bool(const std::string&)>;

  // initWithAction:Placeholder:Masked: / initWithAction:Placeholder:. The window is
  // built hidden; `closed` is true until the first show().
  TextEntryWindowController(Action action, std::string placeholder, bool masked = false);
  ~TextEntryWindowController();

  // The field's editing-command hook: "insertNewline:" (Return) submits and is consumed;
  // every other command is left to the field.
  bool control_textView_doCommandBySelector_(QWidget* control, const std::string& command);

  // Shows the window in front with the focus in the field; the field keeps its text.
  void show();
  // Empties the field and the notice, hides the window, sets `closed`.
  void close();
  // Closes, then tells the cancel action (the "キャンセル" button, or the window system's
  // close request).
  void cancel_();
  void setCancelAction(std::function<void()> onCancel) { onCancel_ = std::move(onCancel); }
  // Where the window opens: asked for its place each time it is shown, given its size.
  void setPlacement(std::function<QRect(QSize)> place) { place_ = std::move(place); }
  // Reads the field, closes, then calls the action with what was read; an action that keeps
  // the entry open gets it shown again with the text.
  void submitText_();
  // Makes the field `lines` lines of text high (scrolling beyond), the window growing
  // downwards with it.
  void setFieldLines(int lines);
  // A line of text shown above the field (hidden when empty).
  void setNotice(const QString& text);
  QString notice() const;

  bool masked() const { return masked_; }
  const std::string& placeholder() const { return placeholder_; }
  QWidget* window() { return window_.get(); }
  EntryField& textField() { return *textField_; }
  QPushButton* sendButton() { return sendButton_; }
  QPushButton* cancelButton() { return cancelButton_; }

  // True while the window is hidden. Read from any thread.
  std::atomic<bool> closed{true};

 private:
  void setupWindow();

  Action action_;
  std::function<void()> onCancel_;
  std::function<QRect(QSize)> place_;
  std::string placeholder_;
  bool masked_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<EntryField> textField_;  // its widget is owned by the window
  QPushButton* sendButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QLabel* notice_ = nullptr;  // owned by the window
};

}  // namespace ostrelle
