#pragma once
// The icon in the system tray, wherever the desktop has a tray: its menu is the program's
// menu (app_menu.h) with show/hide, and a click on it shows and raises the character. So the
// program can always be reached and quit, even with the character hidden or click-through.

#include <QIcon>
#include <QImage>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace ostrelle {

class MenuTarget;

class TrayIcon {
 public:
  // Shows the icon when a tray exists; `onClick` runs on a click on the icon.
  TrayIcon(MenuTarget& target, const QIcon& icon, std::function<void()> onClick);
  ~TrayIcon();

  // Whether the icon is in a tray (false where the desktop has none).
  bool shown() const;
  // A short note from the icon (a balloon message of the tray).
  void notify(const QString& message);
  QSystemTrayIcon* icon() { return icon_.get(); }
  // The menu as it is now: rebuilt each time before it opens.
  QMenu* menu() { return menu_.get(); }
  void rebuildMenu();

 private:
  MenuTarget& target_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

// An icon from a character picture: the top square of its opaque part (the head). A null
// picture gives a null icon.
QIcon iconFromPicture(const QImage& picture);

}  // namespace ostrelle
