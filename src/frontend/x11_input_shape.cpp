/*
 * Limits where a window takes the pointer on X11 by sending SHAPE requests over Qt's own xcb
 * connection. Both functions first ask shapeConnection(), whose null answer covers another
 * platform and a server without the extension, and then return false without touching the window.
 * Built without OSTRELLE_HAVE_XCB_SHAPE, they just return false.
 */
#include "frontend/x11_input_shape.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QRegion>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <vector>

#if OSTRELLE_HAVE_XCB_SHAPE
#include <xcb/shape.h>
#include <xcb/xcb.h>
#endif

namespace ostrelle::platform::x11 {

#if OSTRELLE_HAVE_XCB_SHAPE
namespace {

// The connection when the program runs on X11 with the SHAPE extension, else null.
xcb_connection_t* shapeConnection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return nullptr;
  xcb_connection_t* connection = x11->connection();
  // The reply belongs to xcb's cache for the connection and must not be freed.
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
  return shape && shape->present ? connection : nullptr;
}

}  // namespace
#endif

bool setInputShape(QWidget* window, const QRegion& region) {
#if OSTRELLE_HAVE_XCB_SHAPE
  xcb_connection_t* connection = shapeConnection();
  if (!connection) return false;
  // The native window is in device pixels.
  const double ratio = window->devicePixelRatioF();
  std::vector<xcb_rectangle_t> rects;
  for (const QRect& r : region) {
    // Rounds outwards so no covered pixel is lost: at ratio 1.5, x 1 with width 1 spans 1.5 to 3.0
    // and becomes x 1, width 2.
    const int x = static_cast<int>(std::floor(r.x() * ratio));
    const int y = static_cast<int>(std::floor(r.y() * ratio));
    const int right = static_cast<int>(std::ceil((r.x() + r.width()) * ratio));
    const int bottom = static_cast<int>(std::ceil((r.y() + r.height()) * ratio));
    rects.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y),
                     static_cast<uint16_t>(right - x), static_cast<uint16_t>(bottom - y)});
  }
  const auto id = static_cast<xcb_window_t>(window->winId());
  // SET replaces the earlier input shape. An empty region sends no rectangles, which leaves the
  // window no input area at all.
  xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                       id, 0, 0, static_cast<uint32_t>(rects.size()), rects.data());
  // xcb only queues requests; without the flush the new shape could wait for later traffic.
  xcb_flush(connection);
  return true;
#else
  (void)window;
  (void)region;
  return false;
#endif
}

bool resetInputShape(QWidget* window) {
#if OSTRELLE_HAVE_XCB_SHAPE
  xcb_connection_t* connection = shapeConnection();
  if (!connection) return false;
  // A mask of XCB_NONE removes the input shape, unlike an empty list of rectangles, which would
  // take no input.
  xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                 static_cast<xcb_window_t>(window->winId()), 0, 0, XCB_NONE);
  xcb_flush(connection);
  return true;
#else
  (void)window;
  return false;
#endif
}

}  // namespace ostrelle::platform::x11
