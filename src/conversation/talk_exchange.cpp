#include "conversation/talk_exchange.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "conversation/reply_presenter.h"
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

void TalkExchange::chatBackground_(EventMessage message) {
  try {
    std::thread([this, life = life_, message = std::move(message)]() mutable {
      runExchange(std::move(message), life);
    }).detach();
  } catch (const std::exception& failure) {
    reportFailure(kindOf(failure), failure.what());
  }
}

void TalkExchange::talkMessage_(const std::string& text) {
  chatBackground_(text.empty() ? EventMessage() : EventMessage(ChatMessage::user(text)));
}

void TalkExchange::chatWithMessageStream_(EventMessage message) {
  runExchange(std::move(message), life_);
}

std::string TalkExchange::showResponseStream_(chat::RequestResult response,
                                              const FaceSymbols& face_symbols) {
  return ReplyPresenter(display_, main_thread_, typingPace(), life_)
      .present(std::move(response), face_symbols);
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

TypingPace TalkExchange::typingPace() const {
  std::lock_guard lock(life_->mutex);
  return pace_;
}

// `this` is touched only inside whileAlive: the controller may be destroyed while the
// exchange waits for the service.
void TalkExchange::runExchange(EventMessage message,
                               const std::shared_ptr<ExchangeLifeline>& life) {
  try {
    TalkingContextManager guard(*this, life);
    if (!guard.entered()) return;  // another exchange runs: the event is dropped

    chat::ChatService* service = nullptr;  // outlives the exchange
    TalkDisplay* display = nullptr;        // used only through posts the lifeline guards
    MainThreadQueue* main_thread = nullptr;
    TypingPace pace;
    std::shared_ptr<const Ghost> ghost;
    MessageList working;
    whileAlive(*life, [&] {
      service = &service_;
      display = &display_;
      main_thread = &main_thread_;
      pace = pace_;
      ghost = host_.currentGhost();
      if (!ghost) throw std::runtime_error("there is no current ghost");
      working = host_.loadMessages(*ghost);
      messages_ = working;
    });
    if (message && !message->fields.empty()) working.push_back(std::move(*message));

    trimToTokenLimit(working, kTokenLimit, [service](const MessageList& messages) {
      return service->num_tokens_from_messages(messages);
    });
    whileAlive(*life, [&] { messages_ = working; });

    chat::RequestResult response = service->talkStream(working);
    const std::string reply = ReplyPresenter(*display, *main_thread, pace, life)
                                  .present(std::move(response), ghost->face_symbols());
    if (reply.empty()) return;

    working.push_back(ChatMessage::assistant(reply));
    whileAlive(*life, [&] {
      messages_ = working;
      host_.saveMessages(*ghost, working);
    });
  } catch (const ExchangeStopped&) {
    // The controller is gone; nothing is left to show or to clear.
  } catch (const std::exception& failure) {
    reportFailure(kindOf(failure), failure.what());
  } catch (...) {
    reportFailure("unknown", "a failure of unknown kind");
  }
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
