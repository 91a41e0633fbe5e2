#include "conversation/talk_exchange.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "conversation/failure_texts.h"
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
    if (!waiting_line_) {
      talking.store(false);
      return;
    }
    // The flag passes straight to the line that waited: no other event can come between.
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
    whileAlive(*life, [&] {
      service = &service_;
      pace = pace_;
      presenter.emplace(display_, main_thread_, pace_, life, control);
      ghost = host_.currentGhost();
      if (!ghost) throw std::runtime_error("there is no current ghost");
      step = ExchangeStep::ReadLog;
      working = host_.loadMessages(*ghost);
      messages_ = working;
    });
    if (message && !message->fields.empty()) working.push_back(std::move(*message));

    step = ExchangeStep::CountTokens;
    try {
      trimToTokenLimit(working, kTokenLimit, [service](const MessageList& messages) {
        return service->num_tokens_from_messages(messages);
      });
    } catch (const std::length_error&) {
      too_long = true;
      throw;
    }
    whileAlive(*life, [&] { messages_ = working; });

    step = ExchangeStep::Request;
    PresentedReply reply;
    {
      ThinkingIndicator thinking(pace.thinking_after,
                                 [&](bool on) { presenter->showThinking(on); });
      chat::RequestResult response = service->talkStream(working, control->stopSignal());
      reply = presenter->present(std::move(response), ghost->face_symbols(), &thinking);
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
    whileAlive(*life, [&] {
      messages_ = working;
      host_.saveMessages(*ghost, working);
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
