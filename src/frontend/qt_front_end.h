#pragma once
// The desktop front end on Qt Widgets: builds the three window controllers and what keeps
// them in place (DeskLayout), the tray icon and the settings window; runs the event loop and,
// once it runs, the launch step it was given (the program's application delegate); reports
// failures in message boxes.

#include <QRect>
#include <functional>
#include <memory>

#include "frontend/tell_user.h"
#include "host/front_end.h"

namespace ostrelle {

namespace chat {
class ChatService;
}
class ApiKeyController;
class DeskLayout;
class ImageWindowController;
class SettingsWindow;
class TalkWindowController;
class TrayIcon;
class VoiceController;

class QtFrontEnd : public FrontEnd {
 public:
  // `didFinishLaunching` runs once the event loop has started. `service`: the chat service
  // of the exchanges (the process's client when null).
  explicit QtFrontEnd(std::function<void()> didFinishLaunching,
                      chat::ChatService* service = nullptr);
  ~QtFrontEnd() override;

  std::unique_ptr<ImageWindowControl> createImageWindowController(HostActions& host) override;
  std::unique_ptr<TalkWindowControl> createTalkWindowController(HostActions& host,
                                                                ExchangeHost& exchanges) override;
  std::unique_ptr<ApiKeyControl> createApiKeyController(HostActions& host) override;
  int run() override;
  void quit() override;
  void showError(const std::string& message) override;
  std::shared_ptr<MainThreadQueue> mainThreadQueue() override;

  // Puts the tray icon in the tray, where there is one (run() does, before the launch step).
  void installTray();
  // Opens the settings window (built on first use).
  void openSettings();
  // A click on the tray icon: the character in front, or the key dialog before the boot.
  void showCharacter();
  // 「文章を送信」: the talk entry, or the key dialog before the boot.
  void openTalkEntry();

  DeskLayout* deskLayout() { return layout_.get(); }
  TrayIcon* tray() { return tray_.get(); }
  SettingsWindow* settingsWindow() { return settings_.get(); }
  VoiceController* voice() { return voice_.get(); }

 protected:
  // The balloon's controller; tests put their own kind in place.
  virtual std::unique_ptr<TalkWindowController> newTalkWindowController(HostActions& host,
                                                                        ExchangeHost& exchanges);
  // Shows a surface in the character window made by createImageWindowController.
  std::function<void(int)> surfaceSetter();
  TellUser tellUser();
  chat::ChatService* service() { return service_; }

 private:
  QRect besideCharacter(QSize size) const;
  // The ghost's voice, following the balloon's replies.
  void startVoice(HostActions& host, TalkWindowController& talk);

  std::function<void()> didFinishLaunching_;
  chat::ChatService* service_;
  HostActions* host_ = nullptr;
  ImageWindowController* image_ = nullptr;  // owned by the host, which outlives the windows
  TalkWindowController* talk_ = nullptr;    // owned by the host, likewise
  ApiKeyController* apiKey_ = nullptr;      // owned by the host, likewise
  std::unique_ptr<DeskLayout> layout_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<SettingsWindow> settings_;
  std::unique_ptr<VoiceController> voice_;
};

}  // namespace ostrelle
