/*
 * Types a streamed reply into the talk display by posting each display change to the main-thread
 * queue. Received text waits in `held`; face symbols at its front become surface changes, and the
 * other characters move to `displayed`, which is shown whole each time. While the stream runs, a
 * chunk releases at most one character unless the user skips; the rest is typed after the stream's
 * end. A stop leaves that rest unshown.
 */
#include "conversation/reply_presenter.h"

#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "conversation/code_points.h"
#include "conversation/failure_texts.h"

namespace ostrelle {

ReplyPresenter::ReplyPresenter(TalkDisplay& display, MainThreadQueue& main_thread, TypingPace pace,
                               std::shared_ptr<ExchangeLifeline> life,
                               std::shared_ptr<ExchangeControl> control)
    : display_(display),
      main_thread_(main_thread),
      pace_(pace),
      life_(std::move(life)),
      control_(std::move(control)) {}

// The lifeline is checked twice: under its mutex now, where a dead one ends the exchange by
// throwing, and again when the call runs, as the controller may go or the exchange be superseded
// in between. The call captures no `this`, so it does not depend on the presenter's lifetime.
void ReplyPresenter::post(std::function<void(TalkDisplay&)> call) {
  std::lock_guard lock(life_->mutex);
  if (!life_->alive) throw ExchangeStopped{};
  TalkDisplay* display = &display_;
  main_thread_.post([life = life_, control = control_, display, call = std::move(call)] {
    if (life->alive && !(control && control->superseded())) call(*display);
  });
}

void ReplyPresenter::show(const std::string& text) {
  post([text](TalkDisplay& display) { display.updateTalkLabel_(text); });
  // The sign goes once there is text in its place, not at the first chunk: a reply whose
  // start is held back, or that is only a face symbol, keeps it until then.
  endThinking();
}

void ReplyPresenter::endThinking() {
  // The pointer is cleared before end() runs, so repeated calls end the sign once.
  if (thinking_) std::exchange(thinking_, nullptr)->end();
}

void ReplyPresenter::showFailure(const std::string& text) {
  post([text](TalkDisplay& display) { display.showFailureText(text); });
  endThinking();
}

void ReplyPresenter::showThinking(bool thinking) {
  post([thinking](TalkDisplay& display) { display.setThinking(thinking); });
}

// Takes off at most one symbol, the first in the order of `face_symbols` that the text starts
// with. Where one symbol begins another, the earlier entry wins.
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
  show(displayed);
}

// With `keep` 2 and no symbols, "abcd" releases a and b and keeps cd. The length is tested again
// once a symbol is off, since the rest may now be within `keep`. The text is shown once at the
// end, not per character.
void ReplyPresenter::releaseAllBut(std::size_t keep, std::string& held, std::string& displayed,
                                   const FaceSymbols& face_symbols) {
  const std::size_t before = displayed.size();
  while (hasAtLeastCodePoints(held, keep + 1)) {
    held = checkFaceSymbols(std::move(held), face_symbols);
    if (!hasAtLeastCodePoints(held, keep + 1)) break;
    const std::size_t size = firstCodePointSize(held);
    displayed.append(held, 0, size);
    held.erase(0, size);
  }
  if (displayed.size() != before) show(displayed);
}

PresentedReply ReplyPresenter::present(chat::RequestResult response,
                                       const FaceSymbols& face_symbols, ThinkingIndicator* thinking,
                                       ReplyListener* listener) {
  PresentedReply reply;
  thinking_ = thinking;
  struct EndsThinking {
    ReplyPresenter& presenter;
    ~EndsThinking() { presenter.endThinking(); }  // whatever way the reply ends
  } ends_thinking{*this};
  if (const auto* error = std::get_if<chat::RequestError>(&response)) {
    reply.refused = true;
    reply.stopped = error->kind == chat::RequestErrorKind::Stopped;
    if (reply.stopped) return reply;  // the user's own doing: the balloon keeps its text
    // The chat client has written the service's text to standard output already.
    std::cerr << requestFailureLine(*error) << std::flush;
    showFailure(requestFailureText(*error));
    return reply;
  }
  auto& stream = std::get<std::unique_ptr<chat::ReplyStream>>(response);
  if (!stream) throw std::logic_error("a request result without its reply stream");

  std::string held;  // received, not yet displayed
  bool is_first_symbol = true;
  try {
    for (;;) {
      const std::optional<std::string> chunk = stopped() ? std::nullopt : stream->nextChunk();
      if (!chunk) break;
      const std::string content = chat::deltaContent(*chunk);
      if (listener && !content.empty()) listener->replyText(content);
      reply.whole += content;
      held += content;
      if (skipping()) {
        releaseAllBut(pace_.hold_back, held, reply.displayed, face_symbols);
      } else {
        // A short remainder waits for more text, so that a face symbol split between chunks, if no
        // longer than hold_back, is whole before its first character could be typed.
        if (!hasAtLeastCodePoints(held, pace_.hold_back)) continue;
        held = checkFaceSymbols(std::move(held), face_symbols);
        if (held.empty()) continue;
        releaseOne(held, reply.displayed);
      }
      if (is_first_symbol && !reply.displayed.empty()) {
        post([](TalkDisplay& display) { display.showInFront(); });
        is_first_symbol = false;
      }
    }
  } catch (const chat::StreamError&) {
    // What the user has seen stays; the note says why no more comes.
    show(reply.displayed + (reply.displayed.empty() ? "" : "\n") + kStreamBrokenNote);
    throw;
  }
  stream.reset();  // the connection is done with

  while (!held.empty() && !stopped()) {
    // No later text can complete a symbol now, so nothing is held back.
    if (skipping() || pace_.rest_at_once) {
      releaseAllBut(0, held, reply.displayed, face_symbols);
      break;
    }
    held = checkFaceSymbols(std::move(held), face_symbols);
    if (held.empty()) break;
    releaseOne(held, reply.displayed);
    if (pace_.after_stream.count() > 0) {
      // This wait ends early on a stop or skip, which the next turn of the loop then acts on.
      if (control_)
        control_->pause(pace_.after_stream);
      else
        std::this_thread::sleep_for(pace_.after_stream);
    }
  }
  reply.stopped = stopped();
  // `held` is always the tail of `whole`, as text is added to both and taken only from the front
  // of `held`. If ":)" is a symbol and ":)Hello" is stopped after "Hel", `held` is "lo" and
  // `shown` is the first 7 - 2 = 5 bytes, ":)Hel": the symbol stays in, unlike in `displayed`.
  reply.shown = reply.whole.substr(0, reply.whole.size() - held.size());
  if (!reply.displayed.empty()) {
    // A stopped reply says so; a reply that showed nothing leaves the balloon alone.
    const std::string text =
        reply.stopped ? reply.displayed + "\n" + kStoppedNote : reply.displayed;
    if (reply.stopped) show(text);
    post([text](TalkDisplay& display) { display.replyFinished(text); });
  }
  return reply;
}

}  // namespace ostrelle
