/*
 * Holds one picture and two things derived from its pixels: the shadow, which depends on the
 * picture alone, and the shape, which also depends on scale and view size. A change recomputes
 * what it touches, and painting uses the stored results. A left press goes to the click record and
 * on to the window for dragging; the release asks the record whether it was a click. Dropped
 * archives and right clicks are handed to the install flow and the program's menu.
 */
#include "frontend/draggable_image_view.h"

#include <QAction>
#include <QDropEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "frontend/app_menu.h"
#include "frontend/draggable_window.h"
#include "frontend/ghost_install_flow.h"
#include "frontend/image_window_controller.h"
#include "frontend/picture_shadow.h"
#include "frontend/picture_shape.h"
#include "frontend/platform.h"

namespace ostrelle {

namespace {

// Surface pictures are drawn at twice the density of a point.
constexpr double kPictureScale = 2.0;
// How far the shadow falls below the picture, in points.
constexpr double kShadowOffset = 3.0;

}  // namespace

DraggableImageView::DraggableImageView(const QRect& frame, ImageWindowController* controller,
                                       const std::string& image_path, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setGeometry(frame);
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAcceptDrops(true);
  if (!image_path.empty()) setSurface_(image_path);  // else the controller shows one
}

void DraggableImageView::dragEnterEvent(QDragEnterEvent* event) {
  if (ghostArchiveOf(event->mimeData())) event->acceptProposedAction();
}

void DraggableImageView::dropEvent(QDropEvent* event) {
  // The path is copied into the queued call, since the drag's data may be gone when it runs; with
  // `this` as context, the call is dropped if the view is destroyed first.
  const std::optional<QString> archive = ghostArchiveOf(event->mimeData());
  if (!archive) return;
  event->acceptProposedAction();
  // After the drop has ended: the question's dialog must not run inside the drag's loop.
  QMetaObject::invokeMethod(
      this, [this, file = *archive] { installGhostWithUser(this, *controller_, file); },
      Qt::QueuedConnection);
}

void DraggableImageView::setSurface_(const std::string& img_path) {
  showPicture(img_path, QImage(QString::fromStdString(img_path)));  // null when unreadable
}

void DraggableImageView::showPicture(const std::string& img_path, const QImage& image) {
  image_ = QPixmap::fromImage(image);
  // Must precede the two recomputations: imageRect measures in points, and without the ratio the
  // shape would be worked out for a picture twice as large.
  image_.setDevicePixelRatio(kPictureScale);
  imagePath_ = img_path;
  invalidateShadow();
  invalidateShape();
  update();
}

void DraggableImageView::setAppearance(int scale, double opacity) {
  const bool rescaled = scale != scale_;
  scale_ = scale;
  opacity_ = opacity;
  // Opacity leaves the shape alone, as that comes from the picture's own alpha, so a fade needs
  // only a repaint.
  if (rescaled) invalidateShape();
  update();
}

void DraggableImageView::invalidateShape() {
  shape_ = opaqueRegion(image_.toImage(), imageRect().toAlignedRect());
  // Called after shape_ is set, so the callback can read the new pictureShape().
  if (shapeChanged_) shapeChanged_();
}

void DraggableImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  invalidateShape();
}

void DraggableImageView::invalidateShadow() {
  shadow_ = image_.isNull() ? QImage() : shadowFromAlpha(image_.toImage());
}

// The picture at the character's scale, scaled down to fit the view if need be, centred.
QRectF DraggableImageView::imageRect() const {
  if (image_.isNull()) return {};
  // A picture of 400 x 800 pixels is 200 x 400 points, at 150 percent 300 x 600. In a view of 300
  // x 300 it shrinks to 150 x 300 and stands at x 75, y 0.
  QSizeF size = image_.deviceIndependentSize() * (scale_ / 100.0);
  const QSizeF bounds = rect().size();
  if (size.width() > bounds.width() || size.height() > bounds.height())
    size = size.scaled(bounds, Qt::KeepAspectRatio);
  return QRectF(QPointF((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2),
                size);
}

void DraggableImageView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Clear first: only the picture (and its shadow) may show through the window.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(event->rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (image_.isNull()) return;
  painter.setOpacity(opacity_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QRectF target = imageRect();
  // Drawn first so that the picture covers it; the painter's opacity fades both alike.
  if (!shadow_.isNull()) painter.drawImage(target.translated(0, kShadowOffset), shadow_);
  // The source rectangle is in pixels, not points: size() ignores the device pixel ratio, so this
  // takes the whole picture.
  painter.drawPixmap(target, image_, QRectF(QPointF(0, 0), image_.size()));
}

void DraggableImageView::mouseDown_(const QMouseEvent& event) {
  // Recorded before the window sees the press, so time spent starting a drag counts towards the
  // click limit.
  mouseDownEvent_.keep(platform::locationInWindow(event), platform::currentTime());
  if (auto* window = qobject_cast<DraggableWindow*>(this->window())) window->mouseDown_(event);
}

void DraggableImageView::mouseUp_(const QMouseEvent& event) {
  if (mouseDownEvent_.isClick(platform::locationInWindow(event), platform::currentTime()))
    controller_->OnClicked();
}

void DraggableImageView::rightMouseDown_(const QMouseEvent& event) {
  std::unique_ptr<QMenu> menu = createContextMenu();
  platform::popUpContextMenu(*menu, event, this);
}

std::unique_ptr<QMenu> DraggableImageView::createContextMenu() {
  auto menu = std::make_unique<QMenu>();
  fillAppMenu(*menu, *controller_, MenuPlace::kCharacter);
  return menu;
}

void DraggableImageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    mouseDown_(*event);
  else if (event->button() == Qt::RightButton)
    rightMouseDown_(*event);
  event->accept();
}

void DraggableImageView::mouseMoveEvent(QMouseEvent* event) {
  platform::windowDragMouseMoved(window(), *event);
  event->accept();
}

void DraggableImageView::mouseReleaseEvent(QMouseEvent* event) {
  platform::windowDragMouseReleased(window());
  // The mouse-up stays here; the window does not see it.
  if (event->button() == Qt::LeftButton) mouseUp_(*event);
  event->accept();
}

}  // namespace ostrelle
