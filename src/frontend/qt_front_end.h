#pragma once
// The desktop front end on Qt Widgets: builds the three window controllers, runs the event
// loop and, once it runs, the launch step it was given (the program's application delegate),
// and reports failures in message boxes.

#include <functional>

#include "host/front_end.h"

namespace ostrelle {

namespace chat {
class ChatService;
}
class ImageWindowController;

class QtFrontEnd : public FrontEnd {
 public:
  // `didFinishLaunching` runs once the event loop has started. `service`: the chat service
  // of the exchanges (the process's client when null).
  explicit QtFrontEnd(std::function<void()> didFinishLaunching,
                      chat::ChatService* service = nullptr)
      : didFinishLaunching_(std::move(didFinishLaunching)), service_(service) {}

  std::unique_ptr<ImageWindowControl> createImageWindowController(HostActions& host) override;
  std::unique_ptr<TalkWindowControl> createTalkWindowController(HostActions& host,
                                                                ExchangeHost& exchanges) override;
  std::unique_ptr<ApiKeyControl> createApiKeyController(HostActions& host) override;
  int run() override;
  void quit() override;
  void showError(const std::string& message) override;

 protected:
  // Shows a surface in the character window made by createImageWindowController.
  std::function<void(int)> surfaceSetter();

 private:
  std::function<void()> didFinishLaunching_;
  chat::ChatService* service_;
  ImageWindowController* image_ = nullptr;  // owned by the host, which outlives the windows
};

}  // namespace ostrelle
