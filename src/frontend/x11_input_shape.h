#pragma once
// The X11 input shape of a window, for the platform layer only: on X11 a window's input
// region can differ from what it draws (the SHAPE extension's input kind), which Qt Widgets
// does not offer. Elsewhere, or without the extension, nothing is done.

class QRegion;
class QWidget;

namespace ostrelle::platform::x11 {

// Sets the input shape of `window`'s native window to `region` (window coordinates, points).
// False when it could not be set (not X11, or no SHAPE extension).
bool setInputShape(QWidget* window, const QRegion& region);
// The whole window takes input again. False when nothing could be done.
bool resetInputShape(QWidget* window);

}  // namespace ostrelle::platform::x11
