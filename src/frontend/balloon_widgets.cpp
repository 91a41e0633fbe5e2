#include "frontend/balloon_widgets.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTextFrame>

#include "frontend/accessibility.h"
#include "frontend/balloon_text.h"
#include "frontend/draggable_window.h"
#include "frontend/platform.h"

namespace ostrelle {

// --- ClickThroughTextView -------------------------------------------------------------------

ClickThroughTextView::ClickThroughTextView(QWidget* parent)
    : QTextEdit(parent), text_(std::make_unique<BalloonText>(document())) {
  setAcceptRichText(false);
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByKeyboard);  // not editable; see the menu
  setLineWrapMode(QTextEdit::WidgetWidth);                // grows downwards only
  setFrameShape(QFrame::NoFrame);
  viewport()->setCursor(Qt::ArrowCursor);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setMargins();
}

ClickThroughTextView::~ClickThroughTextView() = default;

void ClickThroughTextView::setMargins() {
  // The text sits 5 points in from the sides and 10 from the top and bottom.
  QTextFrameFormat format = document()->rootFrame()->frameFormat();
  format.setMargin(0);
  format.setLeftMargin(5);
  format.setRightMargin(5);
  format.setTopMargin(10);
  format.setBottomMargin(10);
  document()->rootFrame()->setFrameFormat(format);
}

void ClickThroughTextView::setString_(const QString& text) {
  // Typing appends: only the last paragraph is laid out again.
  if (text_->set(text)) setMargins();
}

void ClickThroughTextView::setTopGap(int gap) {
  if (viewportMargins().top() != gap) setViewportMargins(0, gap, 0, 0);
}

void ClickThroughTextView::contextMenuEvent(QContextMenuEvent* event) {
  // The text cannot be selected with the mouse (a press drags the balloon): Copy takes the
  // whole text, or what 「すべて選択」 and the keyboard selected.
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("コピー"));
  QAction* all = menu.addAction(QStringLiteral("すべて選択"));
  QAction* chosen = menu.exec(event->globalPos());
  if (chosen == copy) copyText();
  if (chosen == all) {
    setFocus(Qt::PopupFocusReason);
    selectAll();
  }
  event->accept();
}

void ClickThroughTextView::copyText() {
  const QTextCursor cursor = textCursor();
  QGuiApplication::clipboard()->setText(
      cursor.hasSelection() ? text_->between(cursor.selectionStart(), cursor.selectionEnd())
                            : text_->text());
}

void ClickThroughTextView::followWidth() {
  if (text_->followWidth()) setMargins();
}

void ClickThroughTextView::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  followWidth();
}

namespace {
DraggableWindow* balloonOf(QWidget* view) {
  return qobject_cast<DraggableWindow*>(view->window());
}
}  // namespace

void ClickThroughTextView::mousePressEvent(QMouseEvent* event) {
  QTextEdit::mousePressEvent(event);
  if (event->button() == Qt::LeftButton)
    if (DraggableWindow* balloon = balloonOf(this)) balloon->mouseDown_(*event);
  event->accept();  // handled here: the balloon must not see the press a second time
}

void ClickThroughTextView::mouseMoveEvent(QMouseEvent* event) {
  platform::windowDragMouseMoved(window(), *event);
  event->accept();
}

void ClickThroughTextView::mouseReleaseEvent(QMouseEvent* event) {
  // A click on the text is a click on the balloon.
  platform::windowDragMouseReleased(window());
  if (event->button() == Qt::LeftButton)
    if (DraggableWindow* balloon = balloonOf(this)) balloon->mouseUp_(*event);
  event->accept();
}

// --- CursorChangingButton -------------------------------------------------------------------

CursorChangingButton::CursorChangingButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent) {
  resetCursorRects();
}

CursorChangingButton::~CursorChangingButton() {
  mouseExited_();
}

void CursorChangingButton::resetCursorRects() {
  setCursor(Qt::PointingHandCursor);
}

void CursorChangingButton::mouseEntered_() {
  if (pushed_) return;
  QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
  pushed_ = true;
}

void CursorChangingButton::mouseExited_() {
  // Pop only what we pushed: a cursor left on the stack would stay for the whole program.
  if (!pushed_) return;
  QGuiApplication::restoreOverrideCursor();
  pushed_ = false;
}

void CursorChangingButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  mouseEntered_();
}

void CursorChangingButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  mouseExited_();
}

void CursorChangingButton::hideEvent(QHideEvent* event) {
  QPushButton::hideEvent(event);
  mouseExited_();  // a hidden button gets no leave event
}

}  // namespace ostrelle
