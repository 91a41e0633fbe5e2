/*
 * Keeps a tray icon and its menu, and cuts an icon from a character picture. The menu is built
 * even without a tray; icon_ then stays null, which shown() and notify() allow for.
 */
#include "frontend/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>

#include "frontend/app_menu.h"

namespace ostrelle {

TrayIcon::TrayIcon(MenuTarget& target, const QIcon& icon, std::function<void()> onClick)
    : target_(target), menu_(std::make_unique<QMenu>()) {
  rebuildMenu();
  QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] { rebuildMenu(); });
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  icon_ = std::make_unique<QSystemTrayIcon>(icon);
  icon_->setToolTip(QStringLiteral("ostrelle"));
  icon_->setContextMenu(menu_.get());
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [click = std::move(onClick)](QSystemTrayIcon::ActivationReason reason) {
                     // Trigger is the plain click; other activations, such as the context menu
                     // request, are ignored.
                     if (reason == QSystemTrayIcon::Trigger && click) click();
                   });
  icon_->show();
}

// Defined here because the header only declares QMenu and QSystemTrayIcon, and unique_ptr needs
// the full types to delete them.
TrayIcon::~TrayIcon() = default;

bool TrayIcon::shown() const {
  return icon_ && icon_->isVisible();
}

void TrayIcon::notify(const QString& message) {
  if (shown()) icon_->showMessage(QStringLiteral("ostrelle"), message);
}

void TrayIcon::rebuildMenu() {
  // The ghost submenu is a child of the menu, not of an action: remove it with the items.
  qDeleteAll(menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
  menu_->clear();
  fillAppMenu(*menu_, target_, MenuPlace::kTray);
}

QIcon iconFromPicture(const QImage& picture) {
  if (picture.isNull()) return {};
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  // The bounds start inverted so that the first pixel with alpha of at least 128 sets them all;
  // `right` stays -1 if there is none, and the whole picture is used.
  int top = argb.height(), left = argb.width(), right = -1;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      if (qAlpha(line[x]) < 128) continue;
      top = std::min(top, y);
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  if (right < 0) return QIcon(QPixmap::fromImage(argb));
  const int side = right - left + 1;
  // With opaque columns 50 to 149 and top row 20, side is 100 and the cut is 100 x 100 from (50,
  // 20). The height is capped at the picture's lower edge.
  const QImage head = argb.copy(left, top, side, std::min(side, argb.height() - top));
  return QIcon(
      QPixmap::fromImage(head.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

}  // namespace ostrelle
