#pragma once
// The talk balloon's drawing and layout: a white body with rounded corners, a thin border and
// a soft shadow, and a tail from the side facing the character that points at its head. It
// fills the balloon's see-through window, holds the text and the reply button, and sizes the
// window to the text: it grows up to a highest body, then the text scrolls.

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <vector>

#include "frontend/desk_geometry.h"

class QAbstractScrollArea;
class QPushButton;

namespace ostrelle {

class BalloonFrame : public QWidget {
 public:
  static constexpr int kBodyWidth = 280;
  static constexpr int kMinBodyHeight = 96;
  static constexpr int kMaxBodyHeight = 300;
  static constexpr int kTailZone = 34;  // beside the body, towards the character
  static constexpr int kShadowMargin = 30;
  static constexpr int kTopMargin = 14;
  static constexpr int kButtonArea = 34;  // below the text
  static constexpr int kTextInset = 12;

  // Fills `window`, lays out `text` and `button` (its children) and sizes the window.
  BalloonFrame(QWidget* window, QAbstractScrollArea* text, QPushButton* button);

  // Sizes the window to the text as it is now (between the lowest and the highest body).
  void fitText();
  // Puts the tail on `side` of the body, its tip towards `tip` (in this frame's coordinates).
  void setTail(geometry::Side side, QPoint tip);

  geometry::Side side() const { return side_; }
  QPoint tip() const { return tip_; }
  QRect bodyRect() const;
  // The window size for a body of `body_height`.
  static QSize windowSize(int body_height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layOut();
  QPainterPath outline() const;

  QAbstractScrollArea* text_;
  QPushButton* button_;
  geometry::Side side_ = geometry::Side::kRight;
  QPoint tip_{0, kTopMargin + 30};
  // The frame with its shadow as drawn for a size and tail. The last few are kept: a balloon
  // goes back and forth between a few sizes (the thinking sign's, a short and a long text),
  // and blurring the shadow again is most of what a change of size costs.
  struct Drawn {
    QSize size;
    geometry::Side side;
    QPoint tip;
    QImage image;
  };
  static constexpr std::size_t kDrawnKept = 4;
  const QImage& drawn();
  std::vector<Drawn> drawn_;  // the latest first
};

}  // namespace ostrelle
