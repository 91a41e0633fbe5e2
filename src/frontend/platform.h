#pragma once
// The desktop platform layer: one function per window-system operation the window classes
// use, so that those classes read in the platform's own terms. Everything here runs on the
// main thread, except MainThreadQueue::post.
//
// Rectangles given to this layer are in points with the origin at the bottom left of the
// primary screen's available area (x, y, width, height); the layer converts them once to Qt's
// top-left coordinates. Screens and input regions are in Qt's coordinates (points, origin at
// the top left of the virtual desktop).

#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversation/talk_display.h"

class QApplication;
class QMenu;
class QMenuBar;
class QMouseEvent;
class QObject;
class QPoint;
class QPointF;
class QRegion;
class QWidget;

namespace ostrelle::platform {

// A rectangle with its origin at the bottom left, in points.
struct NSRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The rectangle on the screen in Qt's top-left coordinates (for a window) ...
QRect screenRect(const NSRect& rect);
// ... and inside a parent of `parentHeight` points (for a view in its window's content view).
QRect viewRect(const NSRect& rect, int parentHeight);

// --- Application ---------------------------------------------------------------------------

// The one application object; created on the first call (argc/argv are read only then).
QApplication& sharedApplication(int argc = 0, char** argv = nullptr);
// Applies the application-wide settings (name, font with Japanese glyphs, windows that hide
// instead of quitting). sharedApplication() calls it; tests that make their own QApplication
// call it too.
void configureApplication();
// Runs `launched` once the event loop has started, then handles events until terminate().
int run(std::function<void()> launched);
// Ends the event loop (every nested wait included); main then ends the process.
void terminate();
// Installs the application's main menu. The menu bar is kept for the whole run.
void setMainMenu(std::unique_ptr<QMenuBar> menu);
QMenuBar* mainMenu();

// --- Windows ---------------------------------------------------------------------------------

// A top-level window with a hidden title and transparent title bar: frameless. `clear`
// makes its background see-through (only what its views draw shows).
void setupTitlelessWindow(QWidget* window, bool clear);
// Keeps the window above ordinary windows (and out of the task bar).
void setFloatingWindowLevel(QWidget* window);
// Keeps a window of ours (a dialog, the settings) above the floating ones, so that it never
// opens behind the character.
void setAboveFloatingWindows(QWidget* window);
// Keeps `child` beside `owner` wherever the window system places `owner`: on native Wayland,
// where the compositor places top-level windows and ignores their own moves, `child` becomes
// a surface placed relative to `owner`; elsewhere nothing changes. Call before either shows.
void attachToWindow(QWidget* child, QWidget* owner);
// Moves a top-level window; an attached one moves relative to its owner.
void moveWindow(QWidget* window, const QPoint& topLeft);
// Whether windows stay where the program puts them (false on native Wayland, where the
// compositor places them and does not tell where): only then are positions worth saving.
bool windowsKeepTheirPlaces();
// Shows the window in front and makes it the key window. Like the platform it imitates, a
// window of an application that is not active is shown without taking the keyboard focus
// from another application (unless it is the first window the application shows).
void makeKeyAndOrderFront(QWidget* window);
// Shows the window in front of its level without making it key.
void orderFront(QWidget* window);
// Hides the window; nothing is destroyed.
void orderOut(QWidget* window);
bool isVisible(const QWidget* window);

// Moves `window` with the pointer while the button pressed in `event` stays down. The window
// system's own move is used where it offers one; where it refuses (X11 without a window
// manager, offscreen), the window follows the pointer's motion, except on native Wayland,
// where a window cannot move itself. The move starts on the first
// motion, so a press that is released in place stays a click.
void performWindowDragWithEvent(QWidget* window, const QMouseEvent& event);
// Feed of the pointer's motion and release while a drag may run (from the window's views).
void windowDragMouseMoved(QWidget* window, const QMouseEvent& event);
void windowDragMouseReleased(QWidget* window);

// --- Input and screens ----------------------------------------------------------------------

// Only `region` (in the window's coordinates) takes the pointer; a click elsewhere on the
// window reaches whatever lies below. Drawing is not clipped. An empty region lets every
// click through. Where the window system has no input shape (only X11 has one here), the
// whole window takes the pointer unless the region is empty. On native Wayland the region
// becomes the surface's input region.
void setInputRegion(QWidget* window, const QRegion& region);
// The whole window takes the pointer again.
void clearInputRegion(QWidget* window);

struct ScreenArea {
  std::string name;
  QRect available;  // the screen's area less panels and docks
};
// The screens there are now, the primary first.
std::vector<ScreenArea> screenAreas();
// The name of the screen that holds the centre of `rect`, else of the nearest screen.
std::string screenNameOf(const QRect& rect);
// The available area of the screen that holds the centre of `rect`, else of the nearest.
QRect availableAreaOf(const QRect& rect);

// --- Menus and events ------------------------------------------------------------------------

// Pops `menu` up at the pointer position of `event` over `view` and returns once it closed.
void popUpContextMenu(QMenu& menu, const QMouseEvent& event, QWidget* view);
// The position of the event in its window's coordinates.
QPointF locationInWindow(const QMouseEvent& event);

// --- Time and the main thread ---------------------------------------------------------------

// Seconds on a clock that never jumps back; the source can be replaced in tests.
double currentTime();
void setClockForTesting(std::function<double()> clock);

// Handles events on the main thread for `seconds`, then returns.
void runUntilDate(double seconds);

// The calls posted here run on the main thread in the order posted; post() never waits.
MainThreadQueue& mainThreadQueue();
inline void performSelectorOnMainThread(std::function<void()> call) {
  mainThreadQueue().post(std::move(call));
}

}  // namespace ostrelle::platform
