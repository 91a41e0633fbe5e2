/*
 * Computes window places without keeping state: a place is first worked out from the character or
 * another window, then clampToArea pulls it onto the screen. balloonRect and balloonOffset share
 * balloonTopLeft, so a dragged offset and the place made from it agree.
 */
#include "frontend/desk_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrelle::geometry {

namespace {

// Distance along one axis from `v` to the span [low, high] (0 inside).
int distanceTo(int v, int low, int high) {
  if (v < low) return low - v;
  if (v > high) return v - high;
  return 0;
}

QPoint balloonTopLeft(const QRect& character, QPoint head, QSize size, Side side, int gap) {
  // QRect's right() is left + width - 1, hence the + 1: a character at 100, 200 wide, has right()
  // 299, and with a gap of 16 the balloon starts at 316.
  const int x =
      side == Side::kRight ? character.right() + 1 + gap : character.left() - gap - size.width();
  return QPoint(x, head.y() - kBalloonAboveHead);
}

}  // namespace

QRect clampToArea(QRect rect, const QRect& area) {
  if (area.isEmpty()) return rect;
  // Right and bottom come first so that left and top win: for a rectangle larger than the area,
  // the later moves undo the earlier ones.
  if (rect.right() > area.right()) rect.moveRight(area.right());
  if (rect.bottom() > area.bottom()) rect.moveBottom(area.bottom());
  if (rect.left() < area.left()) rect.moveLeft(area.left());
  if (rect.top() < area.top()) rect.moveTop(area.top());
  return rect;
}

Side roomierSide(const QRect& character, const QRect& area) {
  const int right = area.right() - character.right();
  const int left = character.left() - area.left();
  return left > right ? Side::kLeft : Side::kRight;
}

QRect balloonRect(const QRect& character, QPoint head, QSize size, Side side, QPoint offset,
                  const QRect& area, int gap) {
  QPoint top_left = balloonTopLeft(character, head, size, side, gap);
  top_left += QPoint(side == Side::kRight ? offset.x() : -offset.x(), offset.y());
  return clampToArea(QRect(top_left, size), area);
}

QPoint balloonOffset(const QRect& character, QPoint head, QSize size, Side side, QPoint top_left,
                     int gap) {
  const QPoint delta = top_left - balloonTopLeft(character, head, size, side, gap);
  // Mirrors x as balloonRect does: on the left side, a balloon dragged 20 further left has delta
  // -20 and offset 20.
  return QPoint(side == Side::kRight ? delta.x() : -delta.x(), delta.y());
}

QRect besideRect(const QRect& character, QSize size, Side side, const QRect& area) {
  const int x = side == Side::kRight ? character.right() + 1 : character.left() - size.width();
  return clampToArea(QRect(QPoint(x, character.bottom() + 1 - size.height()), size), area);
}

int nearestArea(const QRect& rect, const std::vector<QRect>& areas) {
  const QPoint centre = rect.center();
  int best = -1;
  double best_distance = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < areas.size(); ++i) {
    const QRect& a = areas[i];
    const int dx = distanceTo(centre.x(), a.left(), a.right());
    const int dy = distanceTo(centre.y(), a.top(), a.bottom());
    const double distance = std::hypot(dx, dy);
    // Strictly less, so of equally near areas the first wins.
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

QRect restoreOntoAreas(const QRect& stored, const std::vector<QRect>& areas) {
  for (const QRect& area : areas)
    if (area.contains(stored.center())) return stored;
  const int i = nearestArea(stored, areas);
  return i < 0 ? stored : clampToArea(stored, areas[i]);
}

QRect underRect(const QRect& above, QSize size, const QRect& area) {
  QRect rect(QPoint(above.left(), above.bottom() + 1), size);
  // With `above` spanning 700 to 900, a height of 200 and an area ending at 1000, the bottom would
  // be 1100; it moves to 699, the top to 500.
  if (rect.bottom() > area.bottom()) rect.moveBottom(above.top() - 1);
  return clampToArea(rect, area);
}

}  // namespace ostrelle::geometry
