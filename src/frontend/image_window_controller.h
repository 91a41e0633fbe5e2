#pragma once
// The character window's controller: the frameless, see-through, floating window that
// shows the current surface of the ghost's shell.

#include <memory>

#include "front_end.h"

namespace ostrelle {

class BaseWare;
class DraggableWindow;
class DraggableImageView;

class ImageWindowController : public ImageWindowControl {
 public:
  // initWithBaseWare: — builds the window hidden, showing surface 0 of the host's shell.
  explicit ImageWindowController(BaseWare& baseWare);
  ~ImageWindowController() override;

  // Shows the picture at `surface_id` of the current shell. An id beyond either end of the
  // shell leaves the picture as it is, with one line on standard error.
  void setSurfaceId_(int surface_id) override;
  void show() override;
  // A click on the character: the ghost's click prompt, unless an exchange runs.
  void OnClicked();

  BaseWare& baseWare() { return baseWare_; }
  DraggableWindow* window() { return window_.get(); }
  DraggableImageView* imageView() { return imageView_; }

 private:
  void setupWindow();

  BaseWare& baseWare_;
  std::unique_ptr<DraggableWindow> window_;
  DraggableImageView* imageView_ = nullptr;  // owned by the window
};

}  // namespace ostrelle
