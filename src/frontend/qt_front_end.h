#pragma once
// The desktop front end on Qt Widgets: builds the three window controllers, runs the event
// loop with the application delegate, and reports failures in message boxes.

#include "front_end.h"

namespace ostrelle {

namespace chat {
class ChatService;
}

class QtFrontEnd : public FrontEnd {
 public:
  // `service`: the chat service of the exchanges (the process's client when null).
  explicit QtFrontEnd(chat::ChatService* service = nullptr) : service_(service) {}

  std::unique_ptr<ImageWindowControl> createImageWindowController(BaseWare& host) override;
  std::unique_ptr<TalkWindowControl> createTalkWindowController(BaseWare& host) override;
  std::unique_ptr<ApiKeyControl> createApiKeyController(BaseWare& host) override;
  int run(BaseWare& host) override;
  void showError(const std::string& message) override;

 private:
  chat::ChatService* service_;
};

}  // namespace ostrelle
