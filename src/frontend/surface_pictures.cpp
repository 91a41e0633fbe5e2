#include "frontend/surface_pictures.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <filesystem>
#include <optional>

#include "ghosts/shell.h"

namespace ostrelle {

namespace {

// The picture in `path`, or nothing when it cannot be read as an image.
std::optional<QImage> readPicture(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

std::string fileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

SurfacePictures::SurfacePictures(TellUser tellUser, QObject* context)
    : tellUser_(std::move(tellUser)), context_(context) {}

SurfacePicture SurfacePictures::load(const std::string& path, const Shell& shell,
                                     const std::string& ghost_name) {
  if (std::optional<QImage> image = readPicture(path)) return {path, std::move(*image)};

  // The default picture first, then the others in the shell's order.
  std::optional<SurfacePicture> instead;
  for (const std::string& other : shell.surfaces()) {
    if (other == path) continue;
    if (std::optional<QImage> image = readPicture(other)) {
      instead = SurfacePicture{other, std::move(*image)};
      break;
    }
  }
  if (reported_.insert(path).second) {
    report("ゴースト「" + ghost_name + "」の絵 " + fileName(path) +
           " を読み込めませんでした（壊れているか、途中で切れているか、PNG ではありません）。" +
           (instead ? "代わりに " + fileName(instead->path) + " を表示します。"
                    : std::string("このゴーストには表示できる絵がありません。")) +
           "\n" + path);
  }
  if (instead) return *instead;
  return {std::string(), standIn()};
}

void SurfacePictures::report(const std::string& text) {
  if (!tellUser_) return;
  // From the event loop: a message box must not open inside a caller that is drawing a
  // reply, nor before the loop runs.
  QTimer::singleShot(0, context_, [tell = tellUser_, text] { tell(text); });
}

QImage SurfacePictures::standIn() {
  // A grey figure with a question mark, at the pictures' density (two pixels a point).
  QImage image(400, 600, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(90, 90, 90, 230), 6));
  painter.setBrush(QColor(200, 200, 200, 220));
  painter.drawEllipse(QRectF(120, 40, 160, 160));
  QPainterPath body;
  body.addRoundedRect(QRectF(80, 220, 240, 370), 60, 60);
  painter.drawPath(body);
  QFont font = painter.font();
  font.setPixelSize(150);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(70, 70, 70));
  painter.drawText(QRectF(80, 220, 240, 370), Qt::AlignCenter, QStringLiteral("?"));
  return image;
}

}  // namespace ostrelle
