#include "frontend/draggable_window.h"

#include <QCloseEvent>
#include <QMouseEvent>

namespace ostrelle {

DraggableWindow::DraggableWindow(const platform::NSRect& content_rect) : QWidget(nullptr) {
  setGeometry(platform::screenRect(content_rect));
}

void DraggableWindow::mouseDown_(const QMouseEvent& event) {
  mouseDownEvent_.keepLocation(platform::locationInWindow(event));
  platform::performWindowDragWithEvent(this, event);
  mouseDownEvent_.keepTime(platform::currentTime());
}

void DraggableWindow::mouseUp_(const QMouseEvent& event) {
  if (!mouseDownEvent_.isClick(platform::locationInWindow(event), platform::currentTime())) return;
  if (!baseWare_) return;
  // While the ghost talks, a click shows the rest of the reply; once it is done, it hides.
  if (baseWare_->isTalking()) {
    baseWare_->skipReply();
  } else {
    close();
    if (dismissed_) dismissed_();
  }
}

void DraggableWindow::close() {
  platform::orderOut(this);
  closed = true;
}

void DraggableWindow::open() {
  if (!platform::isVisible(this)) platform::makeKeyAndOrderFront(this);
  closed = false;
}

void DraggableWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) mouseDown_(*event);
  event->accept();
}

void DraggableWindow::mouseMoveEvent(QMouseEvent* event) {
  platform::windowDragMouseMoved(this, *event);
  event->accept();
}

void DraggableWindow::mouseReleaseEvent(QMouseEvent* event) {
  platform::windowDragMouseReleased(this);
  if (event->button() == Qt::LeftButton) mouseUp_(*event);
  event->accept();
}

void DraggableWindow::closeEvent(QCloseEvent* event) {
  // A close request from the window system only hides the window, as close() does.
  event->ignore();
  close();
  if (dismissed_) dismissed_();
}

}  // namespace ostrelle
