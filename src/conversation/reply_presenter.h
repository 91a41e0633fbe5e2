#pragma once
// The typewriter presentation of one streamed reply, for the exchange of a TalkExchange.

#include <functional>
#include <memory>
#include <string>

#include "chat/chat.h"
#include "conversation/exchange_lifeline.h"
#include "conversation/talk_display.h"
#include "conversation/typing_pace.h"
#include "ghosts/ghost.h"

namespace ostrelle {

class ReplyPresenter {
 public:
  // Posts to `display` through `main_thread` while `life` is alive; both are reached only
  // through posts that the lifeline guards.
  ReplyPresenter(TalkDisplay& display, MainThreadQueue& main_thread, TypingPace pace,
                 std::shared_ptr<ExchangeLifeline> life);

  std::string present(chat::RequestResult response, const FaceSymbols& face_symbols);
  std::string checkFaceSymbols(std::string text, const FaceSymbols& face_symbols);

 private:
  // Queues `call` for the main thread, in order, without waiting.
  void post(std::function<void(TalkDisplay&)> call);
  // Moves the first character of `held` to the end of `displayed` and shows `displayed`.
  void releaseOne(std::string& held, std::string& displayed);

  TalkDisplay& display_;
  MainThreadQueue& main_thread_;
  TypingPace pace_;
  std::shared_ptr<ExchangeLifeline> life_;
};

}  // namespace ostrelle
