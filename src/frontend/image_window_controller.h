#pragma once
// The character window's controller: the frameless, see-through, floating window that
// shows the current surface of the ghost's shell at the scale and opacity of the settings.
// Only the picture's opaque pixels take clicks; with click-through on, none do. It is also
// what the program's menu acts on (MenuTarget), in the context menu and the tray alike.

#include <functional>
#include <memory>
#include <optional>

#include "frontend/app_menu.h"
#include "frontend/surface_pictures.h"
#include "frontend/tell_user.h"
#include "host/front_end.h"

class QRect;

namespace ostrelle {

class HostActions;
class DraggableWindow;
class DraggableImageView;
class HistoryWindow;
class MemoryWindow;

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
  // shell leaves the picture as it is, with one line on standard error. A picture that
  // cannot be read is told once and the ghost's default picture shows (surface_pictures.h).
  void setSurfaceId_(int surface_id) override;
  // The face shown (the latest setSurfaceId_), whatever the mouth does.
  int faceId() const { return face_; }
  // Shows the picture `open_mouth` (the face with its mouth open) in place of the face, or,
  // with none, the face again.
  void showMouth(std::optional<int> open_mouth);
  void show() override;
  // Scale (the window grows or shrinks about its bottom left corner: the feet stay where they
  // stand), opacity and click-through.
  void applySettings(const Settings& settings) override;

  // A click on the character: the ghost's click prompt, unless an exchange runs (the host
  // decides).
  void OnClicked();
  // Opens the window 「会話の履歴」 with the current ghost's past conversations.
  void showHistory() override;
  HistoryWindow* historyWindow() { return history_.get(); }
  // Opens the window 「思い出」 of the current ghost's memory.
  void showMemory() override;
  MemoryWindow* memoryWindow() { return memory_.get(); }

  // MenuTarget; settings and show/hide go to what the front end set.
  HostActions& menuHost() override { return baseWare_; }
  void tellUser(const std::string& message) override { tellUser_(message); }
  void openSettings() override {
    if (hooks_.openSettings) hooks_.openSettings();
  }
  void toggleShown() override {
    if (hooks_.toggleShown) hooks_.toggleShown();
  }
  bool isTalking() const override { return hooks_.isTalking && hooks_.isTalking(); }
  void stopTalking() override {
    if (hooks_.stopTalking) hooks_.stopTalking();
  }
  void openTalkEntry() override {
    if (hooks_.openTalkEntry) hooks_.openTalkEntry();
  }
  void openApiKeyDialog() override {
    if (hooks_.openApiKeyDialog) hooks_.openApiKeyDialog();
  }
  // What the menu's items reach of the other windows, set by the front end that owns them.
  struct MenuHooks {
    std::function<void()> openSettings;
    std::function<void()> toggleShown;
    std::function<bool()> isTalking;
    std::function<void()> stopTalking;
    std::function<void()> openTalkEntry;
    std::function<void()> openApiKeyDialog;
  };
  void setMenuHooks(MenuHooks hooks) { hooks_ = std::move(hooks); }
  // The voice: whether it sounds, silencing it, and its settings (applySettings hands them on).
  void setVoiceHooks(std::function<bool()> sounding, std::function<void()> stop,
                     std::function<void(const Settings&)> apply) {
    voiceSounding_ = std::move(sounding);
    stopVoice_ = std::move(stop);
    applyVoice_ = std::move(apply);
  }
  bool voiceSounding() const override { return voiceSounding_ && voiceSounding_(); }
  void stopVoice() override {
    if (stopVoice_) stopVoice_();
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
  std::string currentGhostName() const;
  // The window at the scale's size, or smaller to fit the screen it stands on.
  void fitToScreen();

  HostActions& baseWare_;
  TellUser tellUser_;
  MenuHooks hooks_;
  std::function<void()> openSettings_;
  std::function<void()> toggleShown_;
  std::function<bool()> voiceSounding_;
  std::function<void()> stopVoice_;
  std::function<void(const Settings&)> applyVoice_;
  std::unique_ptr<DraggableWindow> window_;
  DraggableImageView* imageView_ = nullptr;  // owned by the window
  bool clickThrough_ = false;
  int face_ = 0;
  std::optional<int> mouth_;  // the open-mouth picture shown in place of the face
  int scale_ = 100;
  std::function<void()> figureChanged_;
  std::unique_ptr<HistoryWindow> history_;  // made when first opened
  std::unique_ptr<SurfacePictures> pictures_;
  std::unique_ptr<MemoryWindow> memory_;  // made when first opened
};

}  // namespace ostrelle
