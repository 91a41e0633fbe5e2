#pragma once
// The typewriter presentation of one streamed reply, for the exchange of a TalkExchange.

#include <functional>
#include <memory>
#include <string>

#include "conversation/talk_exchange.h"

namespace ostrelle {

// Thrown on an exchange thread whose controller has been stopped; ends the exchange quietly.
struct ExchangeStopped {};

class ReplyPresenter {
 public:
  ReplyPresenter(TalkExchange& controller, std::shared_ptr<ExchangeLifeline> life);

  std::string present(chat::RequestResult response, const FaceSymbols& face_symbols);
  std::string checkFaceSymbols(std::string text, const FaceSymbols& face_symbols);

 private:
  // Queues `call` for the main thread, in order, without waiting.
  void post(std::function<void(TalkDisplay&)> call);
  // Moves the first character of `held` to the end of `displayed` and shows `displayed`.
  void releaseOne(std::string& held, std::string& displayed);

  TalkExchange& controller_;
  std::shared_ptr<ExchangeLifeline> life_;
};

}  // namespace ostrelle
