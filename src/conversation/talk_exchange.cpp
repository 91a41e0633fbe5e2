#include "conversation/talk_exchange.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "conversation/failure_texts.h"
#include "conversation/memory_text.h"
#include "conversation/reply_presenter.h"
#include "conversation/thinking_indicator.h"
#include "conversation/trim_to_token_limit.h"

namespace ostrelle {
namespace {

// Runs `work` while the controller behind `life` is alive; ends the exchange otherwise.
template <class Work>
auto whileAlive(ExchangeLifeline& life, Work&& work) {
  std::lock_guard lock(life.mutex);
  if (!life.alive) throw ExchangeStopped{};
  return work();
}

// The kind of a failure: the readable name of its type.
std::string kindOf(const std::exception& failure) {
  const char* mangled = typeid(failure).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string kind = status == 0 && readable ? readable : mangled;
  std::free(readable);
  return kind;
}

void reportFailure(const std::string& kind, const std::string& message) {
  std::cerr << "exchange failed: " + kind + ": " + message + "\n" << std::flush;
}

// The talk entry's line as an event: empty text carries no message.
EventMessage lineMessage(const std::string& text) {
  return text.empty() ? EventMessage() : EventMessage(ChatMessage::user(text));
}

}  // namespace

TalkExchange::TalkExchange(ExchangeHost& host, TalkDisplay& display, MainThreadQueue& main_thread,
                           chat::ChatService* service)
    : host_(host),
      display_(display),
      main_thread_(main_thread),
      service_(service ? *service : chat::defaultService()) {}

TalkExchange::~TalkExchange() {
  stopExchanges();
}

void TalkExchange::stopExchanges() {
  std::lock_guard lock(life_->mutex);
  life_->alive = false;
}

void TalkExchange::chatBackground_(EventMessage message, ExchangeDone done) {
  if (talking.exchange(true)) {
    if (done) done(ExchangeOutcome::Dropped);
    return;
  }
  startClaimed(std::move(message), std::move(done));
}

void TalkExchange::startClaimed(EventMessage message, ExchangeDone done) {
  try {
    std::thread([this, life = life_, message = std::move(message),
                 done = std::move(done)]() mutable {
      runClaimed(std::move(message), life, std::move(done));
    }).detach();
  } catch (const std::exception& failure) {
    talking.store(false);
    reportFailure(kindOf(failure), failure.what());
  }
}

void TalkExchange::chatAfterEnding(EventMessage message, ExchangeDone done) {
  {
    std::lock_guard lock(life_->mutex);
    // Under the lock that the ending exchange takes to hand the flag on, as for a line.
    if (talking.exchange(true)) {
      if (waiting_event_ && waiting_event_->done) waiting_event_->done(ExchangeOutcome::Dropped);
      waiting_event_ = WaitingEvent{std::move(message), std::move(done)};
      if (control_) control_->supersede();
      return;
    }
  }
  startClaimed(std::move(message), std::move(done));
}

TalkExchange::LineSubmission TalkExchange::talkMessage_(const std::string& text) {
  {
    std::lock_guard lock(life_->mutex);
    // Under the lock that the ending exchange takes to hand the flag on: a line that finds
    // the flag set is always seen by that exchange.
    if (talking.exchange(true)) {
      waiting_line_ = text;
      return LineSubmission::Waiting;
    }
  }
  startClaimed(lineMessage(text), {});
  return LineSubmission::Sent;
}

std::optional<std::string> TalkExchange::waitingLine() const {
  std::lock_guard lock(life_->mutex);
  return waiting_line_;
}

void TalkExchange::dropWaitingLine() {
  std::lock_guard lock(life_->mutex);
  waiting_line_.reset();
}

void TalkExchange::stopTalking() {
  std::lock_guard lock(life_->mutex);
  if (control_) control_->stop();
}

void TalkExchange::skipTyping() {
  std::lock_guard lock(life_->mutex);
  if (control_) control_->skip();
}

void TalkExchange::chatWithMessageStream_(EventMessage message) {
  {
    std::lock_guard lock(life_->mutex);
    if (!life_->alive || talking.exchange(true)) return;  // another exchange runs: dropped
  }
  runClaimed(std::move(message), life_, {});
}

std::string TalkExchange::showResponseStream_(chat::RequestResult response,
                                              const FaceSymbols& face_symbols) {
  return ReplyPresenter(display_, main_thread_, typingPace(), life_)
      .present(std::move(response), face_symbols)
      .whole;
}

std::string TalkExchange::check_face_symbols(std::string text, const FaceSymbols& face_symbols) {
  return ReplyPresenter(display_, main_thread_, typingPace(), life_)
      .checkFaceSymbols(std::move(text), face_symbols);
}

void TalkExchange::setReplyListener(std::shared_ptr<ReplyListener> listener) {
  std::lock_guard lock(life_->mutex);
  listener_ = std::move(listener);
}

MessageList TalkExchange::messages() const {
  std::lock_guard lock(life_->mutex);
  return messages_;
}

void TalkExchange::setTypingPause(std::chrono::milliseconds pause) {
  std::lock_guard lock(life_->mutex);
  pace_.after_stream = pause;
}

void TalkExchange::setRestAtOnce(bool at_once) {
  std::lock_guard lock(life_->mutex);
  pace_.rest_at_once = at_once;
}

void TalkExchange::setThinkingDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(life_->mutex);
  pace_.thinking_after = delay;
}

TypingPace TalkExchange::typingPace() const {
  std::lock_guard lock(life_->mutex);
  return pace_;
}

void TalkExchange::runClaimed(EventMessage message, const std::shared_ptr<ExchangeLifeline>& life,
                              ExchangeDone done) {
  for (;;) {
    auto control = std::make_shared<ExchangeControl>();
    {
      std::lock_guard lock(life->mutex);
      if (!life->alive) return;
      control_ = control;
      if (waiting_event_) control->supersede();  // asked for before this one could be stopped
    }
    const std::optional<ExchangeOutcome> outcome = runExchange(std::move(message), life, control);
    if (!outcome) return;  // the controller is gone
    std::lock_guard lock(life->mutex);
    if (!life->alive) return;
    if (done) {
      // Under the lifeline: the starter (the host) is whole while its controller is.
      try {
        done(*outcome);
      } catch (const std::exception& failure) {
        reportFailure(kindOf(failure), failure.what());
      }
      done = nullptr;  // a line that waited was not started by the same caller
    }
    control_.reset();
    // The flag passes straight to what waited: no other event can come between.
    if (waiting_event_) {
      message = std::move(waiting_event_->message);
      done = std::move(waiting_event_->done);
      waiting_event_.reset();
      continue;
    }
    if (!waiting_line_) {
      talking.store(false);
      return;
    }
    message = lineMessage(*waiting_line_);
    waiting_line_.reset();
    main_thread_.post([life, display = &display_] {
      if (life->alive) display->waitingLineSent();
    });
  }
}

// `this` is touched only inside whileAlive: the controller may be destroyed while the
// exchange waits for the service.
std::optional<ExchangeOutcome> TalkExchange::runExchange(
    EventMessage message, const std::shared_ptr<ExchangeLifeline>& life,
    const std::shared_ptr<ExchangeControl>& control) {
  std::optional<ReplyPresenter> presenter;
  ExchangeStep step = ExchangeStep::FindGhost;
  bool too_long = false;
  std::string displayed;  // the reply as the balloon shows it, once it is to be saved
  // Shows a failure in the balloon unless the controller went away.
  auto tell = [&](const std::string& text, bool heading_first = true) {
    try {
      if (presenter && heading_first) presenter->showFailure(text);
      if (presenter && !heading_first) presenter->show(text);
    } catch (const ExchangeStopped&) {
    }
  };
  try {
    chat::ChatService* service = nullptr;  // outlives the exchange
    TypingPace pace;
    std::shared_ptr<const Ghost> ghost;
    MessageList working;
    std::uint64_t conversation = 0;
    std::string memory;
    std::shared_ptr<ReplyListener> listener;
    whileAlive(*life, [&] {
      service = &service_;
      listener = listener_;
      pace = pace_;
      presenter.emplace(display_, main_thread_, pace_, life, control);
      ghost = host_.currentGhost();
      if (!ghost) throw std::runtime_error("there is no current ghost");
      step = ExchangeStep::ReadLog;
      conversation = host_.conversationOf(*ghost);
      working = host_.loadMessages(*ghost);
      messages_ = working;
      memory = host_.requestMemory(*ghost);
    });
    MessageList said;  // the event, for the record
    if (message && !message->fields.empty()) {
      said.push_back(*message);
      working.push_back(std::move(*message));
    }

    step = ExchangeStep::CountTokens;
    // The conversation always keeps room: a persona so long that the memory would leave the
    // conversation less than the memory's own budget goes without the memory.
    int memory_tokens = 0;
    if (!memory.empty() && !working.empty()) {
      memory_tokens = service->num_tokens_from_messages(withMemory({working.front()}, memory)) -
                      service->num_tokens_from_messages({working.front()});
      if (service->num_tokens_from_messages(withMemory({working.front()}, memory)) >
          kTokenLimit - kMemoryTokenBudget) {
        memory.clear();
        memory_tokens = 0;
      }
    }
    TrimmedLog trimmed;
    try {
      // The memory rides in the request only, but its tokens count against the limit.
      trimmed = trimToTokenLimit(
          working, kTokenLimit - memory_tokens,
          [service](const MessageList& messages) {
            return service->num_tokens_from_messages(messages);
          },
          [&control] { return control->stopped(); });
    } catch (const TrimStopped&) {
      return ExchangeOutcome::Stopped;
    } catch (const std::length_error&) {
      too_long = true;
      throw;
    }
    whileAlive(*life, [&] {
      messages_ = working;
      // The event is said once it goes out, whatever becomes of the reply.
      if (!said.empty()) host_.recordSaid(*ghost, said);
    });

    step = ExchangeStep::Request;
    PresentedReply reply;
    {
      ThinkingIndicator thinking(pace.thinking_after,
                                 [&](bool on) { presenter->showThinking(on); });
      chat::RequestResult response =
          service->talkStream(withMemory(working, memory), control->stopSignal());
      if (!std::holds_alternative<std::unique_ptr<chat::ReplyStream>>(response)) listener.reset();
      // The listener hears the end however the reading ends.
      struct Ending {
        ReplyListener* listener;
        bool complete = false;
        ~Ending() {
          if (listener) listener->replyEnded(complete);
        }
      } ending{listener.get()};
      if (listener) listener->replyStarted(ghost);
      reply =
          presenter->present(std::move(response), ghost->face_symbols(), &thinking, listener.get());
      ending.complete = !reply.stopped;
    }
    if (reply.refused) return reply.stopped ? ExchangeOutcome::Stopped : ExchangeOutcome::Failed;
    // A stopped reply keeps what the user saw of it.
    const std::string text =
        reply.stopped ? (reply.displayed.empty() ? std::string() : reply.shown) : reply.whole;
    const ExchangeOutcome ended =
        reply.stopped ? ExchangeOutcome::Stopped : ExchangeOutcome::Completed;
    if (text.empty()) return ended;

    step = ExchangeStep::SaveLog;
    displayed = reply.displayed;
    working.push_back(ChatMessage::assistant(text));
    // A log started afresh meanwhile (a switch) refuses the save: the reply belonged to the
    // conversation before it, which is not written over.
    whileAlive(*life, [&] {
      messages_ = working;
      if (!host_.saveMessages(*ghost, working, conversation)) return false;
      host_.recordSaid(*ghost, {working.back()});
      if (!trimmed.dropped.empty()) host_.messagesLeaving(*ghost, trimmed.dropped);
      host_.conversationSaved(*ghost, working, trimmed.dropped);
      return true;
    });
    return ended;
  } catch (const ExchangeStopped&) {
    return std::nullopt;  // the controller is gone; nothing is left to show or to clear
  } catch (const chat::StreamError& failure) {
    // The balloon already carries the note that the stream broke.
    reportFailure(kindOf(failure), failure.what());
  } catch (const std::exception& failure) {
    reportFailure(kindOf(failure), failure.what());
    if (step == ExchangeStep::SaveLog)
      tell(unsavedReplyText(displayed, failure.what()), /*heading_first=*/false);
    else
      tell(stepFailureText(step, failure.what(), too_long));
  } catch (...) {
    reportFailure("unknown", "a failure of unknown kind");
    tell(stepFailureText(step, ""));
  }
  return ExchangeOutcome::Failed;
}

TalkingContextManager::TalkingContextManager(TalkExchange& controller,
                                             std::shared_ptr<ExchangeLifeline> life)
    : controller(controller), life_(std::move(life)) {
  std::lock_guard lock(life_->mutex);
  if (!life_->alive) throw ExchangeStopped{};
  entered_ = !controller.talking.exchange(true);
}

TalkingContextManager::~TalkingContextManager() {
  if (!entered_) return;
  std::lock_guard lock(life_->mutex);
  if (life_->alive) controller.talking.store(false);
}

}  // namespace ostrelle
