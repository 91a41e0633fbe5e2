#pragma once
// The character window's controller: the frameless, see-through, floating window that
// shows the current surface of the ghost's shell at the scale and opacity of the settings.
// Only the picture's opaque pixels take clicks; with click-through on, none do. It is also
// what the program's menu acts on (MenuTarget), in the context menu and the tray alike.

#include <functional>
#include <memory>

#include "frontend/app_menu.h"
#include "frontend/tell_user.h"
#include "host/front_end.h"

class QRect;

namespace ostrelle {

class HostActions;
class DraggableWindow;
class DraggableImageView;
class HistoryWindow;

// The character window's size at 100 %, in points.
inline constexpr int kCharacterSize = 500;
// How much of the opacity is kept while clicks pass through the character.
inline constexpr double kClickThroughFade = 0.5;

class ImageWindowController : public ImageWindowControl, public MenuTarget {
 public:
  // initWithBaseWare: — builds the window hidden, showing surface 0 of the host's shell as
  // the host's settings say. A failed ghost switch from the menu is told through `tellUser`.
  ImageWindowController(HostActions& baseWare, TellUser tellUser);
  ~ImageWindowController() override;

  // Shows the picture at `surface_id` of the current shell. An id beyond either end of the
  // shell leaves the picture as it is, with one line on standard error.
  void setSurfaceId_(int surface_id) override;
  void show() override;
  // Scale (the window grows or shrinks about its bottom left corner: the feet stay where they
  // stand), opacity and click-through.
  void applySettings(const Settings& settings) override;

  // A click on the character: the ghost's click prompt, unless an exchange runs.
  void OnClicked();
  // Opens the window 「会話の履歴」 with the current ghost's past conversations.
  void showHistory() override;
  HistoryWindow* historyWindow() { return history_.get(); }

  // MenuTarget; settings and show/hide go to what the front end set.
  HostActions& menuHost() override { return baseWare_; }
  void tellUser(const std::string& message) override { tellUser_(message); }
  void openSettings() override {
    if (openSettings_) openSettings_();
  }
  void toggleShown() override {
    if (toggleShown_) toggleShown_();
  }
  void setMenuHooks(std::function<void()> openSettings, std::function<void()> toggleShown) {
    openSettings_ = std::move(openSettings);
    toggleShown_ = std::move(toggleShown);
  }

  HostActions& baseWare() { return baseWare_; }
  DraggableWindow* window() { return window_.get(); }
  DraggableImageView* imageView() { return imageView_; }
  // The figure (the picture's opaque bounds) on the screen.
  QRect figureOnScreen() const;
  bool clickThrough() const { return clickThrough_; }
  // Runs whenever the figure changes: its picture, its size or its place in the window.
  void setFigureChanged(std::function<void()> changed) { figureChanged_ = std::move(changed); }
  // The character's menu, opened at the figure (the Menu key, Shift+F10).
  void openMenuFromKeyboard();

 private:
  void setupWindow();
  void updateInputRegion();
  // The window at the scale's size, or smaller to fit the screen it stands on.
  void fitToScreen();

  HostActions& baseWare_;
  TellUser tellUser_;
  std::function<void()> openSettings_;
  std::function<void()> toggleShown_;
  std::unique_ptr<DraggableWindow> window_;
  DraggableImageView* imageView_ = nullptr;  // owned by the window
  bool clickThrough_ = false;
  int scale_ = 100;
  std::function<void()> figureChanged_;
  std::unique_ptr<HistoryWindow> history_;  // made when first opened
};

}  // namespace ostrelle
