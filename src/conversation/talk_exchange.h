#pragma once
// The exchange side of the talk balloon's controller: one exchange with the chat service per
// event, each on a detached thread of its own, at most one at a time; the typewriter
// presentation of the streamed reply with face symbols; the storing of the reply.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "chat/chat.h"
#include "chat/chat_message.h"
#include "conversation/exchange_control.h"
#include "conversation/exchange_host.h"
#include "conversation/exchange_lifeline.h"
#include "conversation/exchange_outcome.h"
#include "conversation/reply_listener.h"
#include "conversation/talk_display.h"
#include "conversation/typing_pace.h"
#include "ghosts/ghost.h"

namespace ostrelle {

class TalkExchange {
 public:
  // Most tokens a request may carry; older messages are dropped to stay within it.
  static constexpr int kTokenLimit = 3200;

  // `host`, `display` and `main_thread` must outlive this object. `service` (the process's
  // chat client when null) must outlive every exchange started here.
  TalkExchange(ExchangeHost& host, TalkDisplay& display, MainThreadQueue& main_thread,
               chat::ChatService* service = nullptr);
  virtual ~TalkExchange();
  TalkExchange(const TalkExchange&) = delete;
  TalkExchange& operator=(const TalkExchange&) = delete;

  // Starts chatWithMessageStream_(message) on a detached thread and returns at once. When
  // another exchange runs, the event is dropped at once. `done` hears how it ended.
  void chatBackground_(EventMessage message, ExchangeDone done = {});

  // Ends the running exchange, if any, as stopTalking does but with nothing more of it
  // shown, then starts `message` as soon as it has ended (at once when none runs). For a
  // ghost switch: the new ghost's greeting is never dropped, and no face of the old reply
  // lands on the new ghost. An earlier message still waiting here is replaced (its `done`
  // hears Dropped); it goes before a line that waits in the talk entry.
  void chatAfterEnding(EventMessage message, ExchangeDone done = {});

  enum class LineSubmission { Sent, Waiting };
  // The talk entry's action: non-empty text is sent as a user message exactly as typed;
  // empty text runs an exchange without a new message. While an exchange runs, the line
  // waits (replacing a line that waited before) and is sent as soon as that exchange ends.
  LineSubmission talkMessage_(const std::string& text);
  // The line that waits, if any; the entry that shows it can take it back.
  std::optional<std::string> waitingLine() const;
  void dropWaitingLine();

  // Ends the running exchange, if any: its request is closed, the text shown stays, and the
  // part of the reply that was shown is stored (nothing when none was). Any thread.
  void stopTalking();
  // Shows at once what has arrived of the reply being typed. Any thread.
  void skipTyping();

  // One exchange, on the calling thread. (Not called by the program: the exchange thread
  // runs the same steps directly. Tests use it.) Returns at once, dropping the event, when another
  // exchange runs. Never throws: a failure ends the exchange, is shown in the balloon in
  // Japanese and is written to standard error.
  void chatWithMessageStream_(EventMessage message);

  // (This and check_face_symbols are not called by the program: the exchange thread uses
  // ReplyPresenter directly. Tests use them.)
  // Presents a reply in the balloon as it streams in and returns its whole text, face
  // symbols included; for a request error, shows the error and returns "". Throws
  // chat::StreamError when the stream fails (after showing the note that it broke).
  std::string showResponseStream_(chat::RequestResult response, const FaceSymbols& face_symbols);
  // `text` without the first symbol of the table that it begins with, if any, after
  // posting the switch to that symbol's surface.
  std::string check_face_symbols(std::string text, const FaceSymbols& face_symbols);

  // From the next reply on, `listener` (none: nobody) follows each reply as it streams in.
  void setReplyListener(std::shared_ptr<ReplyListener> listener);

  // The working log of the latest exchange.
  MessageList messages() const;

  // The pause after each character typed once the stream has ended (TypingPace's default).
  void setTypingPause(std::chrono::milliseconds pause);
  // Whether what has arrived shows at once when the stream ends (off: typed at the pause).
  void setRestAtOnce(bool at_once);
  // How long after the request the thinking sign shows while no chunk has come.
  void setThinkingDelay(std::chrono::milliseconds delay);
  TypingPace typingPace() const;

  // True while an exchange runs.
  std::atomic<bool> talking{false};

 protected:
  // Cuts running exchange threads off this object: from now on they post, read and save
  // nothing. A derived class whose destructor takes parts away calls it first.
  void stopExchanges();

 private:
  friend class TalkingContextManager;

  // Runs exchanges on the calling thread, which holds the `talking` flag already: this one,
  // then each line that waited meanwhile; then clears the flag.
  void runClaimed(EventMessage message, const std::shared_ptr<ExchangeLifeline>& life,
                  ExchangeDone done);
  // One exchange; nothing when the controller went away meanwhile.
  std::optional<ExchangeOutcome> runExchange(EventMessage message,
                                             const std::shared_ptr<ExchangeLifeline>& life,
                                             const std::shared_ptr<ExchangeControl>& control);
  // Starts runClaimed on a detached thread.
  void startClaimed(EventMessage message, ExchangeDone done);

  ExchangeHost& host_;
  TalkDisplay& display_;
  MainThreadQueue& main_thread_;
  chat::ChatService& service_;
  std::shared_ptr<ExchangeLifeline> life_ = std::make_shared<ExchangeLifeline>();
  // Guarded by life_->mutex.
  MessageList messages_;
  TypingPace pace_;
  std::shared_ptr<ExchangeControl> control_;  // of the running exchange
  std::optional<std::string> waiting_line_;
  // The event that chatAfterEnding holds until the running exchange has ended.
  struct WaitingEvent {
    EventMessage message;
    ExchangeDone done;
  };
  std::optional<WaitingEvent> waiting_event_;
  std::shared_ptr<ReplyListener> listener_;
};

// Scope guard of an exchange. Entry tests and sets the controller's `talking` in one atomic
// step; entered() is false when the flag was already set. Leaving the scope, in any way,
// clears the flag when it was entered. It never absorbs a failure.
// Not used by the program: chatBackground_ claims the flag itself so that a line that waited
// can take it over without the flag being cleared between.
class TalkingContextManager {
 public:
  TalkingContextManager(TalkExchange& controller, std::shared_ptr<ExchangeLifeline> life);
  ~TalkingContextManager();
  TalkingContextManager(const TalkingContextManager&) = delete;
  TalkingContextManager& operator=(const TalkingContextManager&) = delete;

  bool entered() const { return entered_; }

  TalkExchange& controller;

 private:
  std::shared_ptr<ExchangeLifeline> life_;
  bool entered_ = false;
};

}  // namespace ostrelle
