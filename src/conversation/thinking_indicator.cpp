#include "conversation/thinking_indicator.h"

namespace ostrelle {

ThinkingIndicator::ThinkingIndicator(std::chrono::milliseconds delay,
                                     std::function<void(bool)> show)
    : show_(std::move(show)) {
  timer_ = std::thread([this, delay] {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, delay, [this] { return ended_; })) return;
    shown_ = true;
    call(true);  // under the lock: end() cannot take it away before it is shown
  });
}

ThinkingIndicator::~ThinkingIndicator() {
  end();
  timer_.join();
}

void ThinkingIndicator::end() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  changed_.notify_all();
  if (shown_) call(false);
}

void ThinkingIndicator::call(bool thinking) noexcept {
  try {
    show_(thinking);
  } catch (...) {
    // The display is gone; there is nobody left to tell.
  }
}

}  // namespace ostrelle
