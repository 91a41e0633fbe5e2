#pragma once
// The typewriter presentation of one streamed reply, for the exchange of a TalkExchange.

#include <functional>
#include <memory>
#include <string>

#include "chat/chat.h"
#include "conversation/exchange_control.h"
#include "conversation/exchange_lifeline.h"
#include "conversation/reply_listener.h"
#include "conversation/talk_display.h"
#include "conversation/thinking_indicator.h"
#include "conversation/typing_pace.h"
#include "ghosts/ghost.h"

namespace ostrelle {

// What became of a reply in the balloon.
struct PresentedReply {
  std::string whole;      // all reply text received, face symbols included
  std::string shown;      // the beginning of `whole` that the balloon has shown
  std::string displayed;  // the balloon's text: `shown` without its face symbols
  bool stopped = false;   // the user stopped the exchange before the end
  bool refused = false;   // the request failed (its text is shown), or was stopped before it
};

class ReplyPresenter {
 public:
  // Posts to `display` through `main_thread` while `life` is alive; both are reached only
  // through posts that the lifeline guards. `control` (none: nobody can stop or skip) is the
  // running exchange's.
  ReplyPresenter(TalkDisplay& display, MainThreadQueue& main_thread, TypingPace pace,
                 std::shared_ptr<ExchangeLifeline> life,
                 std::shared_ptr<ExchangeControl> control = nullptr);

  // Types the reply into the balloon as it streams in: characters are held back while the
  // stream runs (hold_back) and typed one per pause after it ended; face symbols at the
  // front of what is typed switch the surface. A skip shows what has arrived at once; a stop
  // ends reading and typing where they are. A request error's text is shown instead.
  // `thinking` is ended when the first text is shown, or when the stream ends without any.
  // When the stream fails, the text shown so far stays with kStreamBrokenNote after it, and
  // the chat::StreamError is thrown on. `listener` hears each chunk's text as it comes.
  PresentedReply present(chat::RequestResult response, const FaceSymbols& face_symbols,
                         ThinkingIndicator* thinking = nullptr, ReplyListener* listener = nullptr);
  std::string checkFaceSymbols(std::string text, const FaceSymbols& face_symbols);
  // Shows `text` in the balloon.
  void show(const std::string& text);
  // Shows a failure's text in the balloon, its heading in view.
  void showFailure(const std::string& text);
  // Shows or takes away the sign that the ghost is thinking.
  void showThinking(bool thinking);

 private:
  // Queues `call` for the main thread, in order, without waiting.
  void post(std::function<void(TalkDisplay&)> call);
  // Ends the thinking sign of the reply being presented, if it has not ended yet.
  void endThinking();
  // Moves the first character of `held` to the end of `displayed` and shows `displayed`.
  void releaseOne(std::string& held, std::string& displayed);
  // Moves characters from `held` to `displayed` until at most `keep` are held, switching
  // surfaces for the face symbols met on the way, then shows `displayed` once.
  void releaseAllBut(std::size_t keep, std::string& held, std::string& displayed,
                     const FaceSymbols& face_symbols);
  bool stopped() const { return control_ && control_->stopped(); }
  bool skipping() const { return control_ && control_->skipping(); }

  TalkDisplay& display_;
  MainThreadQueue& main_thread_;
  TypingPace pace_;
  std::shared_ptr<ExchangeLifeline> life_;
  std::shared_ptr<ExchangeControl> control_;
  ThinkingIndicator* thinking_ = nullptr;  // of the reply being presented
};

}  // namespace ostrelle
