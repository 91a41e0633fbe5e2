#pragma once
// The view that fills the character window: shows the current surface with its shadow, lets
// the user drag the character, turns a short click into the ghost's click event and opens
// the context menu on a right click.

#include <QImage>
#include <QPixmap>
#include <QWidget>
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

  void mouseDown_(const QMouseEvent& event);
  void mouseUp_(const QMouseEvent& event);
  void rightMouseDown_(const QMouseEvent& event);

  // A new context menu: quit, send text, register the key, and the ghost submenu filled
  // from the catalogue as it is now (ghost items carry their folder path as data); then the
  // conversation's items: stop (enabled while the ghost talks), the history, and the check
  // items 「会話を覚えておく」 and 「おしゃべりを控える」.
  std::unique_ptr<QMenu> createContextMenu();

  void sendText_();
  void registerApiKey_();
  void switchGhost_(QAction* sender);

  const QPixmap& image() const { return image_; }
  const std::string& imagePath() const { return imagePath_; }
  const QImage& shadow() const { return shadow_; }

 protected:
  void paintEvent(QPaintEvent* event) override;  // drawRect:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void addConversationItems(QMenu& menu);
  void invalidateShadow();
  QRectF imageRect() const;

  ImageWindowController* controller_;
  MouseDownRecord mouseDownEvent_;
  QPixmap image_;
  std::string imagePath_;
  QImage shadow_;
};

}  // namespace ostrelle
