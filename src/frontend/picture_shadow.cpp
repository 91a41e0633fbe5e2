#include "frontend/picture_shadow.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ostrelle {

namespace {

constexpr int kScaleDown = 4;      // the blur runs on a smaller copy; the shadow is soft
constexpr int kBlurRadius = 3;     // in pixels of the smaller copy
constexpr int kBlurPasses = 2;     // two box blurs come close to a gaussian
constexpr double kOpacity = 0.45;  // the darkest the shadow gets

// One box blur of radius r along rows (step 1) or columns (step width).
void boxBlur(std::vector<uint8_t>& a, int width, int height, bool rows) {
  const int lines = rows ? height : width;
  const int length = rows ? width : height;
  std::vector<uint8_t> line(length);
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> uint8_t& { return rows ? a[l * width + i] : a[i * width + l]; };
    for (int i = 0; i < length; ++i) line[i] = at(i);
    int sum = 0;
    for (int i = -kBlurRadius; i <= kBlurRadius; ++i) sum += line[std::clamp(i, 0, length - 1)];
    for (int i = 0; i < length; ++i) {
      at(i) = static_cast<uint8_t>(sum / (2 * kBlurRadius + 1));
      sum += line[std::min(i + kBlurRadius + 1, length - 1)];
      sum -= line[std::max(i - kBlurRadius, 0)];
    }
  }
}

}  // namespace

QImage shadowFromAlpha(const QImage& picture) {
  if (picture.isNull()) return {};
  const int w = std::max(1, picture.width() / kScaleDown);
  const int h = std::max(1, picture.height() / kScaleDown);
  const QImage small = picture.convertToFormat(QImage::Format_ARGB32)
                           .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  std::vector<uint8_t> alpha(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(small.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[y * w + x] = static_cast<uint8_t>(qAlpha(line[x]));
  }
  for (int pass = 0; pass < kBlurPasses; ++pass) {
    boxBlur(alpha, w, h, true);
    boxBlur(alpha, w, h, false);
  }
  QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
    for (int x = 0; x < w; ++x)
      line[x] = qRgba(0, 0, 0, static_cast<int>(alpha[y * w + x] * kOpacity));
  }
  return shadow.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace ostrelle
