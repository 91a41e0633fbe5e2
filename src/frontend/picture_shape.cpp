#include "frontend/picture_shape.h"

#include <vector>

namespace ostrelle {

QRegion opaqueRegion(const QImage& picture, const QRect& target, int threshold) {
  if (picture.isNull() || target.isEmpty()) return {};
  // One pixel of the scaled picture per point: the region's own resolution.
  const QImage scaled = picture.convertToFormat(QImage::Format_ARGB32)
                            .scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Runs of opaque pixels, row by row: rows are the region's bands, already in order.
  std::vector<QRect> runs;
  for (int y = 0; y < scaled.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
    int start = -1;
    for (int x = 0; x <= scaled.width(); ++x) {
      const bool opaque = x < scaled.width() && qAlpha(line[x]) >= threshold;
      if (opaque && start < 0) start = x;
      if (!opaque && start >= 0) {
        runs.emplace_back(target.x() + start, target.y() + y, x - start, 1);
        start = -1;
      }
    }
  }
  QRegion region;
  region.setRects(runs.data(), static_cast<int>(runs.size()));
  return region;
}

}  // namespace ostrelle
