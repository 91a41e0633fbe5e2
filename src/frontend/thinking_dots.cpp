/*
 * Animates the thinking sign by rewriting the view's whole text at each timer tick, from the text
 * kept by start(), which stop() puts back.
 */
#include "frontend/thinking_dots.h"

#include "frontend/balloon_widgets.h"

namespace ostrelle {

ThinkingDots::ThinkingDots(ClickThroughTextView* view, QObject* parent)
    : QObject(parent), view_(view) {
  timer_.setInterval(kFrameMilliseconds);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { showFrame(); });
}

void ThinkingDots::start(const QString& text, bool after_text) {
  text_ = text;
  after_text_ = after_text;
  frame_ = 0;
  showFrame();
  timer_.start();
}

void ThinkingDots::stop() {
  // showText() calls this before each update; without the check, an idle call would write back the
  // text of an earlier run.
  if (!timer_.isActive()) return;
  timer_.stop();
  view_->setString_(text_);
}

void ThinkingDots::showFrame() {
  // 「…」, 「……」, 「………」, then again.
  const QString dots = QString(QChar(0x2026)).repeated(frame_ % 3 + 1);
  view_->setString_(text_.isEmpty() || !after_text_ ? dots : text_ + QStringLiteral("\n") + dots);
  ++frame_;
}

}  // namespace ostrelle
