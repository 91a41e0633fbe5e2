#pragma once
// The character window's controller: the frameless, see-through, floating window that
// shows the current surface of the ghost's shell.

#include <memory>

#include "frontend/tell_user.h"
#include "host/front_end.h"

namespace ostrelle {

class HostActions;
class DraggableWindow;
class DraggableImageView;
class HistoryWindow;

class ImageWindowController : public ImageWindowControl {
 public:
  // initWithBaseWare: — builds the window hidden, showing surface 0 of the host's shell.
  // A failed ghost switch from the context menu is told through `tellUser`.
  ImageWindowController(HostActions& baseWare, TellUser tellUser);
  ~ImageWindowController() override;

  // Shows the picture at `surface_id` of the current shell. An id beyond either end of the
  // shell leaves the picture as it is, with one line on standard error.
  void setSurfaceId_(int surface_id) override;
  void show() override;
  // A click on the character: the ghost's click prompt, unless an exchange runs.
  void OnClicked();
  // Opens the window 「会話の履歴」 with the current ghost's past conversations.
  void showHistory();
  HistoryWindow* historyWindow() { return history_.get(); }

  HostActions& baseWare() { return baseWare_; }
  void tellUser(const std::string& message) { tellUser_(message); }
  DraggableWindow* window() { return window_.get(); }
  DraggableImageView* imageView() { return imageView_; }

 private:
  void setupWindow();

  HostActions& baseWare_;
  TellUser tellUser_;
  std::unique_ptr<DraggableWindow> window_;
  DraggableImageView* imageView_ = nullptr;  // owned by the window
  std::unique_ptr<HistoryWindow> history_;   // made when first opened
};

}  // namespace ostrelle
