#include "frontend/wayland_surface.h"

#include <QRegion>
#include <QWidget>
#include <QWindow>

#include "frontend/window_system.h"

namespace ostrelle::platform::wayland {

namespace {

// The property that marks a window attached to another.
constexpr char kAttached[] = "ostrelle_attached";

QWindow* nativeWindow(QWidget* window) {
  window->winId();  // creates the native window when it does not exist yet
  return window->windowHandle();
}

}  // namespace

bool setInputRegion(QWidget* window, const QRegion& region) {
  if (!onNativeWayland()) return false;
  QWindow* handle = nativeWindow(window);
  if (!handle) return false;
  // An empty mask means "no mask" (the whole window) to Qt: a region outside the window,
  // which the compositor clips to nothing, lets every click through instead.
  handle->setMask(region.isEmpty() ? QRegion(-2, -2, 1, 1) : region);
  return true;
}

bool resetInputRegion(QWidget* window) {
  if (!onNativeWayland()) return false;
  if (QWindow* handle = nativeWindow(window)) handle->setMask(QRegion());
  return true;
}

bool attach(QWidget* child, QWidget* owner) {
  if (!onNativeWayland()) return false;
  // A tool tip with a transient parent becomes a popup surface placed relative to its parent,
  // without a pointer grab (a click elsewhere does not dismiss it).
  child->setWindowFlags((child->windowFlags() & ~Qt::WindowType_Mask) | Qt::ToolTip |
                        Qt::FramelessWindowHint);
  QWindow* ownerHandle = nativeWindow(owner);
  QWindow* childHandle = nativeWindow(child);
  if (!ownerHandle || !childHandle) return false;
  childHandle->setTransientParent(ownerHandle);
  child->setProperty(kAttached, true);
  return true;
}

bool moveAttached(QWidget* window, const QPoint& topLeft) {
  if (!window->property(kAttached).toBool()) return false;
  const bool shown = window->isVisible();
  if (shown) window->hide();
  window->move(topLeft);
  if (shown) {
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
  }
  return true;
}

}  // namespace ostrelle::platform::wayland
