#include "conversation/reply_presenter.h"

#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "conversation/code_points.h"

namespace ostrelle {
namespace {

constexpr const char* kErrorHeading = "エラーが発生しました。";

}  // namespace

ReplyPresenter::ReplyPresenter(TalkDisplay& display, MainThreadQueue& main_thread, TypingPace pace,
                               std::shared_ptr<ExchangeLifeline> life)
    : display_(display), main_thread_(main_thread), pace_(pace), life_(std::move(life)) {}

void ReplyPresenter::post(std::function<void(TalkDisplay&)> call) {
  std::lock_guard lock(life_->mutex);
  if (!life_->alive) throw ExchangeStopped{};
  TalkDisplay* display = &display_;
  main_thread_.post([life = life_, display, call = std::move(call)] {
    if (life->alive) call(*display);
  });
}

std::string ReplyPresenter::checkFaceSymbols(std::string text, const FaceSymbols& face_symbols) {
  for (const auto& [symbol, surface_id] : face_symbols) {
    // An empty symbol would match everywhere without ever being removed.
    if (symbol.empty() || !text.starts_with(symbol)) continue;
    post([id = surface_id](TalkDisplay& display) { display.setSurfaceId_(id); });
    text.erase(0, symbol.size());
    break;
  }
  return text;
}

void ReplyPresenter::releaseOne(std::string& held, std::string& displayed) {
  const std::size_t size = firstCodePointSize(held);
  displayed.append(held, 0, size);
  held.erase(0, size);
  post([text = displayed](TalkDisplay& display) { display.updateTalkLabel_(text); });
}

std::string ReplyPresenter::present(chat::RequestResult response, const FaceSymbols& face_symbols) {
  if (const auto* error = std::get_if<chat::RequestError>(&response)) {
    std::cout << error->message + "\n" << std::flush;
    post([text = std::string(kErrorHeading) + "\n\n" + error->message](TalkDisplay& display) {
      display.updateTalkLabel_(text);
    });
    return {};
  }
  auto& stream = std::get<std::unique_ptr<chat::ReplyStream>>(response);
  if (!stream) throw std::logic_error("a request result without its reply stream");

  const std::chrono::milliseconds pause = pace_.after_stream;
  std::string total_text;
  std::string held;  // received, not yet displayed
  std::string displayed_text;
  bool is_first_symbol = true;

  while (const auto chunk = stream->nextChunk()) {
    const std::string content = chat::deltaContent(*chunk);
    total_text += content;
    held += content;
    if (!hasAtLeastCodePoints(held, pace_.hold_back)) continue;
    held = checkFaceSymbols(std::move(held), face_symbols);
    if (held.empty()) continue;
    releaseOne(held, displayed_text);
    if (is_first_symbol) {
      post([](TalkDisplay& display) { display.showInFront(); });
      is_first_symbol = false;
    }
  }
  stream.reset();  // the connection is done with

  while (!held.empty()) {
    held = checkFaceSymbols(std::move(held), face_symbols);
    if (held.empty()) break;
    releaseOne(held, displayed_text);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return total_text;
}

}  // namespace ostrelle
