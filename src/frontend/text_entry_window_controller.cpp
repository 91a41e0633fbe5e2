/*
 * Runs a small title-less window in which one text field is filled in and then submitted or
 * cancelled. Both field classes show each Return press to the controller before Qt handles it, so
 * the key and the send button end in the same submitText_(). Submitting reads the field, clears
 * and hides the window and only then runs the action; a refusal puts the text back and shows the
 * window again. The cancel button and the window system's close request both go through cancel_().
 */
#include "frontend/text_entry_window_controller.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "frontend/edit_actions.h"
#include "frontend/platform.h"

namespace ostrelle {

namespace {

// The editing command a key press stands for, as the field's delegate sees it; empty for
// ordinary typing. Return (and Enter) is "insertNewline:"; with Shift it inserts a line
// break in the wrapping field.
std::string commandFor(const QKeyEvent& event) {
  const bool is_return = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
  if (!is_return) return {};
  if (event.modifiers() & Qt::ShiftModifier) return "insertNewlineIgnoringFieldEditor:";
  return "insertNewline:";
}

// The talk entry's field: long text wraps over its lines.
class WrappingTextField final : public QPlainTextEdit, public EntryField {
 public:
  WrappingTextField(TextEntryWindowController* delegate, QWidget* parent)
      : QPlainTextEdit(parent), delegate_(delegate) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A word longer than the field is broken inside, since no horizontal scroll bar exists to
    // reach its end.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  QWidget* widget() override { return this; }
  QString stringValue() const override { return toPlainText(); }
  void setStringValue(const QString& text) override { setPlainText(text); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const std::string command = commandFor(*event);
    // Return submits and stops here. Shift+Return is refused by the controller, so it reaches the
    // base class, which inserts the line break.
    if (!command.empty() && delegate_->control_textView_doCommandBySelector_(this, command)) return;
    QPlainTextEdit::keyPressEvent(event);
  }

 private:
  TextEntryWindowController* delegate_;
};

// The API key dialog's field: shows mask characters, hands on the text typed.
class SecureTextField final : public QLineEdit, public EntryField {
 public:
  SecureTextField(TextEntryWindowController* delegate, QWidget* parent)
      : QLineEdit(parent), delegate_(delegate) {
    setEchoMode(QLineEdit::Password);
  }
  QWidget* widget() override { return this; }
  QString stringValue() const override { return text(); }
  void setStringValue(const QString& text) override { setText(text); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const std::string command = commandFor(*event);
    // Shift+Return is passed on here too, but a single-line field has no break to insert, so the
    // text stays as it is.
    if (!command.empty() && delegate_->control_textView_doCommandBySelector_(this, command)) return;
    QLineEdit::keyPressEvent(event);
  }

 private:
  TextEntryWindowController* delegate_;
};

// The window itself: a close request from the window system closes the entry; a press
// on its background moves it (it has no title bar to hold).
class TextEntryWindow final : public QWidget {
 public:
  explicit TextEntryWindow(TextEntryWindowController* controller) : controller_(controller) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Ignoring the event keeps Qt from hiding the window by itself; cancel_() does it instead, so
    // that the field is emptied, `closed` is set and the cancel action runs.
    event->ignore();
    controller_->cancel_();
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) platform::performWindowDragWithEvent(this, *event);
  }
  void mouseMoveEvent(QMouseEvent* event) override { platform::windowDragMouseMoved(this, *event); }
  void mouseReleaseEvent(QMouseEvent*) override { platform::windowDragMouseReleased(this); }

 private:
  TextEntryWindowController* controller_;
};

}  // namespace

TextEntryWindowController::TextEntryWindowController(Action action, std::string placeholder,
                                                     bool masked)
    : action_(std::move(action)), placeholder_(std::move(placeholder)), masked_(masked) {
  window_ = std::make_unique<TextEntryWindow>(this);
  // The size must be set before setupWindow(), which places the children from the window's height.
  window_->setGeometry(platform::screenRect({200, 200, 400, 100}));
  setupWindow();
}

TextEntryWindowController::~TextEntryWindowController() {
  // The field's widget belongs to the window; drop our handle first.
  (void)textField_.release();
}

void TextEntryWindowController::setupWindow() {
  QWidget* window = window_.get();
  const int height = window->height();
  const QString placeholder = QString::fromStdString(placeholder_);

  platform::setupTitlelessWindow(window, /*clear=*/false);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, Qt::white);
  window->setPalette(palette);
  window->setAutoFillBackground(true);
  window->setWindowTitle(placeholder);

  // The field: no border, white background, no focus ring, wraps (unless masked).
  if (masked_) {
    auto* field = new SecureTextField(this, window);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    textField_.reset(field);
  } else {
    auto* field = new WrappingTextField(this, window);
    field->setFrameShape(QFrame::NoFrame);
    field->setPlaceholderText(placeholder);
    textField_.reset(field);
  }
  QWidget* field = textField_->widget();
  // These rectangles count y from the bottom edge: the buttons at 10, the field at 50, the notice
  // at 80. That is why viewRect needs the window's height.
  field->setGeometry(platform::viewRect({20, 50, 360, 30}, height));
  field->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette field_palette = field->palette();
  field_palette.setColor(QPalette::Base, Qt::white);
  field->setPalette(field_palette);
  field->setAutoFillBackground(true);

  sendButton_ = new QPushButton(QStringLiteral("送信"), window);
  sendButton_->setGeometry(platform::viewRect({290, 10, 100, 30}, height));
  // The connection needs no context object: it ends with the button, which goes with the window
  // that this controller owns.
  QObject::connect(sendButton_, &QPushButton::clicked, [this] { submitText_(); });

  notice_ = new QLabel(window);
  notice_->setGeometry(platform::viewRect({20, 80, 360, 18}, height));
  notice_->setStyleSheet(QStringLiteral("color: #a05000;"));
  // A child hidden explicitly stays hidden when its window is shown, so the notice appears only
  // through setNotice().
  notice_->hide();

  cancelButton_ = new QPushButton(QStringLiteral("キャンセル"), window);
  cancelButton_->setGeometry(platform::viewRect({180, 10, 100, 30}, height));
  QObject::connect(cancelButton_, &QPushButton::clicked, [this] { cancel_(); });

  window->setAccessibleName(placeholder);
  field->setAccessibleName(placeholder);
  field->setAccessibleDescription(QString::fromUtf8(
      masked_
          ? "入力した文字は伏せて表示されます。Return で送信します。"
          : "Return で送信、Shift+Return で改行、上下の矢印キーで前に送った文章を呼び出します。"));
  platform::setFloatingWindowLevel(window);
  addEditActions(window);
}

bool TextEntryWindowController::control_textView_doCommandBySelector_(QWidget* /*control*/,
                                                                      const std::string& command) {
  // True is returned even when the action refused the text: the field has its text back by then,
  // and handling Return further would add a line break to it.
  if (command != "insertNewline:") return false;
  submitText_();
  return true;
}

void TextEntryWindowController::show() {
  // Only a hidden window is placed, so calling show() on an open one leaves it where the user
  // dragged it. A refused submit is placed anew, as submitText_() hides the window first.
  if (place_ && !window_->isVisible()) window_->setGeometry(place_(window_->size()));
  platform::makeKeyAndOrderFront(window_.get());
  textField_->widget()->setFocus(Qt::OtherFocusReason);
  closed = false;
}

// Does not run the cancel action. waitingLineSent() relies on this: it closes the entry because
// the line went out, while cancel_() would call dropWaitingLine().
void TextEntryWindowController::close() {
  textField_->setStringValue(QString());
  setNotice(QString());
  platform::orderOut(window_.get());
  closed = true;
}

void TextEntryWindowController::cancel_() {
  close();
  if (onCancel_) onCancel_();
}

// Text and notice are copied first because close() clears both. While the ghost talks,
// submitLine() sets its notice and returns false, so the line reappears under that notice. An
// empty field is handed to the action as well.
void TextEntryWindowController::submitText_() {
  const QString typed = textField_->stringValue();
  const QString notice = notice_->text();
  close();
  if (action_(typed.toStdString())) return;
  // Kept: the text comes back, and the notice the action set (or the one before).
  textField_->setStringValue(typed);
  if (notice_->text().isEmpty()) setNotice(notice);
  show();
}

// With a line spacing of 16, four lines want 4 * 16 + 12 = 76; the field is 30 high, so the window
// grows by 46 and the buttons move down by 46. It never shrinks the field. The font is measured at
// the call, so a later font change is not followed.
void TextEntryWindowController::setFieldLines(int lines) {
  QWidget* field = textField_->widget();
  if (auto* wrapping = qobject_cast<QPlainTextEdit*>(field))
    wrapping->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  const int wanted = field->fontMetrics().lineSpacing() * lines + 12;
  const int extra = wanted - field->height();
  if (extra <= 0) return;
  window_->resize(window_->width(), window_->height() + extra);
  field->resize(field->width(), wanted);
  // No layout manages the window, so the buttons must be moved by hand or the taller field would
  // cover them.
  for (QWidget* below : {static_cast<QWidget*>(sendButton_), static_cast<QWidget*>(cancelButton_)})
    below->move(below->x(), below->y() + extra);
}

void TextEntryWindowController::setNotice(const QString& text) {
  notice_->setText(text);
  notice_->setVisible(!text.isEmpty());
}

QString TextEntryWindowController::notice() const {
  return notice_->text();
}

}  // namespace ostrelle
