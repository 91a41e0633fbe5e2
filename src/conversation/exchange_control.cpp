/*
 * Sets what ends or hurries an exchange and wakes a thread waiting in pause(), which then tests
 * skip and stop anew.
 */
#include "conversation/exchange_control.h"

namespace ostrelle {

void ExchangeControl::stop() {
  stop_signal_->stop();
  std::lock_guard lock(mutex_);  // a pause between its check and its wait sees the notice
  changed_.notify_all();
}

void ExchangeControl::supersede() {
  {
    std::lock_guard lock(mutex_);
    superseded_ = true;
  }
  // Called with the lock released, since stop() takes the same non-recursive mutex; superseded_ is
  // already set when this stop becomes visible.
  stop();
}

bool ExchangeControl::superseded() const {
  std::lock_guard lock(mutex_);
  return superseded_;
}

void ExchangeControl::skip() {
  std::lock_guard lock(mutex_);
  skip_ = true;
  changed_.notify_all();
}

bool ExchangeControl::skipping() const {
  std::lock_guard lock(mutex_);
  return skip_;
}

void ExchangeControl::pause(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, duration, [this] { return skip_ || stop_signal_->stopped(); });
}

}  // namespace ostrelle
