#include "frontend/thinking_dots.h"

#include "frontend/talk_window_controller.h"

namespace ostrelle {

ThinkingDots::ThinkingDots(ClickThroughTextView* view, QObject* parent)
    : QObject(parent), view_(view) {
  timer_.setInterval(kFrameMilliseconds);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { showFrame(); });
}

void ThinkingDots::start(const QString& text) {
  text_ = text.isEmpty() ? QString() : text + QStringLiteral("\n");
  frame_ = 0;
  showFrame();
  timer_.start();
}

void ThinkingDots::stop() {
  timer_.stop();
}

void ThinkingDots::showFrame() {
  // 「…」, 「……」, 「………」, then again.
  view_->setString_(text_ + QString(QChar(0x2026)).repeated(frame_ % 3 + 1));
  ++frame_;
}

}  // namespace ostrelle
