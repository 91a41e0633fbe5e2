#pragma once
// Native Wayland, for the platform layer only. There the compositor places every top-level
// window and a window cannot move itself, so a window that must stay beside another (the
// balloon beside the character) becomes a popup surface of it, placed relative to it; and a
// window's input region is set through its mask (Qt's transparent-for-input flag sends no
// region there). Elsewhere nothing is done and every function answers false.

class QPoint;
class QRegion;
class QWidget;

namespace ostrelle::platform::wayland {

// Only `region` (window coordinates) takes the pointer; an empty region lets every click
// through. False when not on native Wayland.
bool setInputRegion(QWidget* window, const QRegion& region);
// The whole window takes the pointer again. False when not on native Wayland.
bool resetInputRegion(QWidget* window);
// Makes `child` a surface placed relative to `owner` (both top-level widgets, neither shown
// yet). False when not on native Wayland.
bool attach(QWidget* child, QWidget* owner);
// Moves an attached window to `topLeft` (in the coordinates its owner's position is given
// in). A shown popup cannot be moved, so it is shown afresh at its new place. False when
// `window` is not attached on native Wayland (the caller moves it as usual).
bool moveAttached(QWidget* window, const QPoint& topLeft);

}  // namespace ostrelle::platform::wayland
