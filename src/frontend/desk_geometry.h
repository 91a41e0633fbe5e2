#pragma once
// Where the windows stand on the desktop, as arithmetic without windows: the balloon's side
// and place beside the character, windows kept inside a screen's available area, and a
// stored position brought back onto the screens there are now. Qt's coordinates (origin at
// the top left of the virtual desktop), in points.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

namespace ostrelle::geometry {

enum class Side { kLeft, kRight };

// Points between the character's figure and the balloon window (whose tail zone lies on that
// side of its body).
inline constexpr int kBalloonGap = 16;
// How far above the head the balloon's top stands.
inline constexpr int kBalloonAboveHead = 30;

// `rect` moved the least distance that puts it wholly inside `area`. A rectangle larger than
// the area keeps its top left corner inside it.
QRect clampToArea(QRect rect, const QRect& area);

// The side of `character` with more room inside `area`; the right on a tie (the place the
// balloon has always had).
Side roomierSide(const QRect& character, const QRect& area);

// The balloon window of `size` beside `character` on `side`: `gap` points from it, its top
// kBalloonAboveHead above `head`'s height; then moved by `offset` (x counts away from the
// character, so an offset keeps its sense on either side) and kept inside `area`.
QRect balloonRect(const QRect& character, QPoint head, QSize size, Side side, QPoint offset,
                  const QRect& area, int gap = kBalloonGap);

// The offset that puts the balloon's top left at `top_left` (before any clamping).
QPoint balloonOffset(const QRect& character, QPoint head, QSize size, Side side, QPoint top_left,
                     int gap = kBalloonGap);

// A window of `size` beside `character` on `side`, its bottom at the character's bottom,
// inside `area`: where the talk entry and the key dialog open, off the character.
QRect besideRect(const QRect& character, QSize size, Side side, const QRect& area);

// A window of `size` just below `above`, its left edge on `above`'s, or just above it where
// the area has no room below; inside `area`: where the talk entry opens under the balloon.
QRect underRect(const QRect& above, QSize size, const QRect& area);

// The index of the area holding `rect`'s centre, else of the area nearest to it; -1 when
// there is no area.
int nearestArea(const QRect& rect, const std::vector<QRect>& areas);

// A stored window rectangle placed on today's screens: unchanged while an area holds its
// centre; else (a screen was removed) moved inside the nearest area. Unchanged without areas.
QRect restoreOntoAreas(const QRect& stored, const std::vector<QRect>& areas);

}  // namespace ostrelle::geometry
