#include "frontend/balloon_frame.h"

#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextEdit>
#include <algorithm>

#include "frontend/picture_shadow.h"

namespace ostrelle {

namespace {

constexpr double kRadius = 14;
constexpr int kTailHalfWidth = 11;
constexpr double kShadowOffset = 3;
constexpr int kShadowPad = 24;
const QColor kBorder(0x9a, 0x9a, 0xa6);

}  // namespace

BalloonFrame::BalloonFrame(QWidget* window, QAbstractScrollArea* text, QPushButton* button)
    : QWidget(window), text_(text), button_(button) {
  setAttribute(Qt::WA_TranslucentBackground, true);
  lower();  // beneath the text and the button
  window->resize(windowSize(kMinBodyHeight));
  setGeometry(window->rect());
  layOut();
}

QSize BalloonFrame::windowSize(int body_height) {
  return QSize(kTailZone + kBodyWidth + kShadowMargin, kTopMargin + body_height + kShadowMargin);
}

QRect BalloonFrame::bodyRect() const {
  const int x = side_ == geometry::Side::kRight ? kTailZone : kShadowMargin;
  return QRect(x, kTopMargin, kBodyWidth, height() - kTopMargin - kShadowMargin);
}

void BalloonFrame::fitText() {
  int document_height = 0;
  if (auto* edit = qobject_cast<QTextEdit*>(text_)) {
    // As laid out in the view: setting the document's width here would lay out the whole
    // text again at every update.
    document_height =
        static_cast<int>(edit->document()->documentLayout()->documentSize().height() + 0.5);
  }
  const int body =
      std::clamp(document_height + kTextInset + kButtonArea, kMinBodyHeight, kMaxBodyHeight);
  const QSize size = windowSize(body);
  if (window()->size() == size) return;
  window()->resize(size);
  layOut();  // the frame follows the window
}

void BalloonFrame::setTail(geometry::Side side, QPoint tip) {
  if (side == side_ && tip == tip_) return;
  side_ = side;
  tip_ = tip;
  layOut();
}

void BalloonFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

void BalloonFrame::layOut() {
  if (window() && geometry() != window()->rect()) setGeometry(window()->rect());
  const QRect body = bodyRect();
  text_->setGeometry(body.x() + kTextInset / 2, body.y() + kTextInset / 2,
                     body.width() - kTextInset, body.height() - kTextInset / 2 - kButtonArea);
  const QSize button = button_->sizeHint().expandedTo(QSize(96, 28));
  button_->setGeometry(body.center().x() - button.width() / 2,
                       body.bottom() - kButtonArea + (kButtonArea - button.height()) / 2,
                       button.width(), button.height());
  update();
}

const QImage& BalloonFrame::drawn() {
  for (auto it = drawn_.begin(); it != drawn_.end(); ++it) {
    if (it->size == size() && it->side == side_ && it->tip == tip_) {
      std::rotate(drawn_.begin(), it, it + 1);
      return drawn_.front().image;
    }
  }
  // The shadow is blurred on a padded copy, so that the blur is not cut at the window's
  // edges; beyond them it has faded.
  QImage mask(size() + QSize(2 * kShadowPad, 2 * kShadowPad), QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  QPainter painter(&mask);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.translate(kShadowPad, kShadowPad);
  const QPainterPath shape = outline();
  painter.fillPath(shape, Qt::black);
  painter.end();
  // Drawn once per size and tail: a typed character repaints the text, and the frame
  // beneath it is only copied.
  const QImage shadow = shadowFromAlpha(mask);
  QImage image(size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter frame(&image);
  frame.setRenderHint(QPainter::Antialiasing, true);
  if (!shadow.isNull()) frame.drawImage(QPointF(-kShadowPad, kShadowOffset - kShadowPad), shadow);
  frame.setPen(QPen(kBorder, 1));
  frame.setBrush(Qt::white);
  frame.drawPath(shape);
  frame.end();
  if (drawn_.size() == kDrawnKept) drawn_.pop_back();
  drawn_.insert(drawn_.begin(), Drawn{size(), side_, tip_, std::move(image)});
  return drawn_.front().image;
}

QPainterPath BalloonFrame::outline() const {
  const QRectF body = QRectF(bodyRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(body, kRadius, kRadius);
  // The tail's base sits on the side facing the character, as close to the tip's height as
  // the rounded corners allow.
  const double edge = side_ == geometry::Side::kRight ? body.left() : body.right();
  const double low = body.top() + kRadius + kTailHalfWidth;
  const double high = body.bottom() - kRadius - kTailHalfWidth;
  const double base = std::clamp<double>(tip_.y() + kTailHalfWidth, low, std::max(low, high));
  const double inward = side_ == geometry::Side::kRight ? 2 : -2;  // overlap the border
  // The tip stays in the tail's zone, never further than the zone allows.
  const double tip_x = side_ == geometry::Side::kRight ? 2.0 : width() - 2.0;
  const double tip_y = std::clamp<double>(tip_.y(), 2, height() - kShadowMargin);
  QPainterPath tail;
  tail.moveTo(edge + inward, base - kTailHalfWidth);
  tail.lineTo(tip_x, tip_y);
  tail.lineTo(edge + inward, base + kTailHalfWidth);
  tail.closeSubpath();
  return path.united(tail);
}

void BalloonFrame::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // Drawn here, when it shows, and only once for a size and tail.
  painter.drawImage(event->rect(), drawn(), event->rect());
}

}  // namespace ostrelle
