#pragma once
// The shape of a character picture where it is drawn: the region of its (nearly) opaque
// pixels, which takes the clicks while the rest of the window lets them through, and the
// bounds of that region, which stand for the figure when the balloon is placed.

#include <QImage>
#include <QRect>
#include <QRegion>

namespace ostrelle {

// Alpha below this counts as transparent: a click there reaches what lies below.
inline constexpr int kClickAlphaThreshold = 32;

// The pixels of `picture` whose alpha is at least `threshold`, as a region in the
// coordinates of `target`'s space (the picture drawn scaled into `target`). A null picture
// gives an empty region.
QRegion opaqueRegion(const QImage& picture, const QRect& target,
                     int threshold = kClickAlphaThreshold);

}  // namespace ostrelle
