#include "frontend/platform.h"

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cmath>

#include "frontend/desk_geometry.h"
#include "frontend/wayland_surface.h"
#include "frontend/window_system.h"
#include "frontend/x11_input_shape.h"

namespace ostrelle::platform {

namespace {

// The area windows are placed in: the primary screen's available geometry.
QRect availableArea() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
  return QRect(0, 0, 0, 0);
}

int round(double v) {
  return static_cast<int>(std::lround(v));
}

// Whether any window of ours has been shown yet: the first one may take the focus, as an
// application that has just been launched is the active one.
bool first_window_shown = false;

// The one drag that can run at a time (there is one pointer).
struct WindowDrag {
  QPointer<QWidget> window;
  QPointF pressGlobal;
  QPoint windowStart;
  bool moved = false;      // the first motion has been seen
  bool following = false;  // the window follows the pointer by itself (fallback)
};
WindowDrag drag;

std::function<double()> clock_override;

// Kept for the whole run; never destroyed at exit, when the application object may be gone.
QMenuBar* main_menu = nullptr;

class QtMainThreadQueue final : public MainThreadQueue {
 public:
  void post(std::function<void()> call) override {
    // Queued calls to one receiver run in the order in which they were posted.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [c = std::move(call)] { c(); }, Qt::QueuedConnection);
  }
};

}  // namespace

QRect screenRect(const NSRect& rect) {
  const QRect area = availableArea();
  const int w = round(rect.width), h = round(rect.height);
  return QRect(area.x() + round(rect.x), area.y() + area.height() - round(rect.y) - h, w, h);
}

QRect viewRect(const NSRect& rect, int parentHeight) {
  const int w = round(rect.width), h = round(rect.height);
  return QRect(round(rect.x), parentHeight - round(rect.y) - h, w, h);
}

QApplication& sharedApplication(int argc, char** argv) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  // QApplication keeps references to argc and argv for its whole life.
  static int s_argc = argc;
  static char** s_argv = argv;
  static char name[] = "ostrelle";
  static char* fallback_argv[] = {name, nullptr};
  if (s_argc == 0 || s_argv == nullptr) {
    s_argc = 1;
    s_argv = fallback_argv;
  }
  auto* app = new QApplication(s_argc, s_argv);  // lives until the process ends
  configureApplication();
  return *app;
}

void configureApplication() {
  QCoreApplication::setApplicationName("ostrelle");
  // Windows hide rather than close; a dismissed message box must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QFont font = QApplication::font();
  font.setFamilies({"Noto Sans CJK JP", font.family()});
  QApplication::setFont(font);
}

int run(std::function<void()> launched) {
  QApplication& app = sharedApplication();
  QTimer::singleShot(0, &app, std::move(launched));
  return app.exec();
}

void terminate() {
  // exit() leaves every running event loop, nested waits included, without asking the
  // windows (ours refuse to close: they only hide).
  QCoreApplication::exit(0);
}

void setMainMenu(std::unique_ptr<QMenuBar> menu) {
  delete main_menu;
  main_menu = menu.release();
}

QMenuBar* mainMenu() {
  return main_menu;
}

void setupTitlelessWindow(QWidget* window, bool clear) {
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  if (clear) {
    window->setAttribute(Qt::WA_TranslucentBackground, true);
    window->setAutoFillBackground(false);
  }
}

void setFloatingWindowLevel(QWidget* window) {
  const bool visible = window->isVisible();
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window->setWindowFlag(Qt::Tool, true);
  // Changing flags hides a shown window; keep it where it was.
  if (visible) window->show();
}

void setAboveFloatingWindows(QWidget* window) {
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void attachToWindow(QWidget* child, QWidget* owner) {
  wayland::attach(child, owner);
}

void moveWindow(QWidget* window, const QPoint& topLeft) {
  if (!wayland::moveAttached(window, topLeft)) window->move(topLeft);
}

bool windowsKeepTheirPlaces() {
  return !onNativeWayland();
}

void makeKeyAndOrderFront(QWidget* window) {
  const bool may_activate =
      !first_window_shown || QGuiApplication::applicationState() == Qt::ApplicationActive;
  window->setAttribute(Qt::WA_ShowWithoutActivating, !may_activate);
  window->show();
  window->raise();
  if (may_activate) window->activateWindow();
  first_window_shown = true;
}

void orderFront(QWidget* window) {
  window->setAttribute(Qt::WA_ShowWithoutActivating, true);
  window->show();
  window->raise();
  first_window_shown = true;
}

void orderOut(QWidget* window) {
  window->hide();
}

bool isVisible(const QWidget* window) {
  return window->isVisible();
}

void performWindowDragWithEvent(QWidget* window, const QMouseEvent& event) {
  drag = WindowDrag{};
  drag.window = window;
  drag.pressGlobal = event.globalPosition();
  drag.windowStart = window->pos();
}

void windowDragMouseMoved(QWidget* window, const QMouseEvent& event) {
  if (drag.window != window || !(event.buttons() & Qt::LeftButton)) return;
  if (!drag.moved) {
    drag.moved = true;
    QWindow* handle = window->windowHandle();
    // The window system moves the window itself where it can; else we follow the pointer.
    // On native Wayland a window's own moves are ignored: only the compositor's move works.
    drag.following = !(handle && handle->startSystemMove()) && !onNativeWayland();
  }
  if (drag.following) {
    const QPointF delta = event.globalPosition() - drag.pressGlobal;
    window->move(drag.windowStart + delta.toPoint());
  }
}

void windowDragMouseReleased(QWidget* window) {
  if (drag.window == window) drag = WindowDrag{};
}

void setInputRegion(QWidget* window, const QRegion& region) {
  if (x11::setInputShape(window, region) || wayland::setInputRegion(window, region)) return;
  // No input shape: all or nothing. Changing the flag hides a shown window.
  const bool through = region.isEmpty();
  if (window->windowFlags().testFlag(Qt::WindowTransparentForInput) == through) return;
  const bool visible = window->isVisible();
  window->setWindowFlag(Qt::WindowTransparentForInput, through);
  if (visible) window->show();
}

void clearInputRegion(QWidget* window) {
  if (x11::resetInputShape(window) || wayland::resetInputRegion(window)) return;
  if (!window->windowFlags().testFlag(Qt::WindowTransparentForInput)) return;
  const bool visible = window->isVisible();
  window->setWindowFlag(Qt::WindowTransparentForInput, false);
  if (visible) window->show();
}

std::vector<ScreenArea> screenAreas() {
  std::vector<ScreenArea> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) areas.push_back({primary->name().toStdString(), primary->availableGeometry()});
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != primary)
      areas.push_back({screen->name().toStdString(), screen->availableGeometry()});
  return areas;
}

namespace {

int screenIndexOf(const std::vector<ScreenArea>& screens, const QRect& rect) {
  std::vector<QRect> areas;
  for (const ScreenArea& s : screens) areas.push_back(s.available);
  return geometry::nearestArea(rect, areas);
}

}  // namespace

std::string screenNameOf(const QRect& rect) {
  const std::vector<ScreenArea> screens = screenAreas();
  const int i = screenIndexOf(screens, rect);
  return i < 0 ? std::string() : screens[i].name;
}

QRect availableAreaOf(const QRect& rect) {
  const std::vector<ScreenArea> screens = screenAreas();
  const int i = screenIndexOf(screens, rect);
  return i < 0 ? QRect() : screens[i].available;
}

void popUpContextMenu(QMenu& menu, const QMouseEvent& event, QWidget* /*view*/) {
  menu.exec(event.globalPosition().toPoint());
}

QPointF locationInWindow(const QMouseEvent& event) {
  return event.scenePosition();
}

double currentTime() {
  if (clock_override) return clock_override();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void setClockForTesting(std::function<double()> clock) {
  clock_override = std::move(clock);
}

void runUntilDate(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(std::max(0, round(seconds * 1000.0)), &loop, &QEventLoop::quit);
  loop.exec();
}

MainThreadQueue& mainThreadQueue() {
  static QtMainThreadQueue queue;
  return queue;
}

}  // namespace ostrelle::platform
