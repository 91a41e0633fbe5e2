#pragma once
// The view that fills the character window: shows the current surface with its shadow at
// the character's scale and opacity, lets the user drag the character, turns a short click
// into the ghost's click event and opens the context menu on a right click. It knows the
// shape of the picture as drawn, which takes the clicks (picture_shape.h).

#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "frontend/click_rule.h"

class QAction;
class QMenu;

namespace ostrelle {

class ImageWindowController;

class DraggableImageView : public QWidget {
  Q_OBJECT

 public:
  // initWithFrame:Controller:ImagePath: — `frame` in the window's coordinates.
  DraggableImageView(const QRect& frame, ImageWindowController* controller,
                     const std::string& image_path, QWidget* parent);

  // Loads and shows the image file (2x pictures), then recomputes the shadow. A file that
  // cannot be read leaves the view without a picture.
  void setSurface_(const std::string& img_path);
  // Shows `image`, already read (from `img_path`, or drawn when the path is empty), as
  // setSurface_ does.
  void showPicture(const std::string& img_path, const QImage& image);

  void mouseDown_(const QMouseEvent& event);
  void mouseUp_(const QMouseEvent& event);
  void rightMouseDown_(const QMouseEvent& event);

  // A new context menu: the program's menu (app_menu.h) as it is now.
  std::unique_ptr<QMenu> createContextMenu();

  // `scale`: percent of the picture's natural size (2x pictures: 100 % is half their
  // pixels); `opacity`: 0..1.
  void setAppearance(int scale, double opacity);
  // Runs whenever the picture's shape where drawn changes (surface, scale, size).
  void setShapeChanged(std::function<void()> changed) { shapeChanged_ = std::move(changed); }

  // The (nearly) opaque pixels of the picture as drawn, in the view's coordinates, and
  // their bounds: the figure.
  const QRegion& pictureShape() const { return shape_; }
  QRect figureRect() const { return shape_.boundingRect(); }
  double opacity() const { return opacity_; }

  const QPixmap& image() const { return image_; }
  const std::string& imagePath() const { return imagePath_; }
  const QImage& shadow() const { return shadow_; }

 protected:
  void paintEvent(QPaintEvent* event) override;  // drawRect:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // A ghost archive dropped on the character is installed (ghost_install_flow.h).
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void addConversationItems(QMenu& menu);
  void invalidateShadow();
  void invalidateShape();
  QRectF imageRect() const;

  ImageWindowController* controller_;
  MouseDownRecord mouseDownEvent_;
  QPixmap image_;
  std::string imagePath_;
  QImage shadow_;
  QRegion shape_;
  int scale_ = 100;
  double opacity_ = 1.0;
  std::function<void()> shapeChanged_;
};

}  // namespace ostrelle
