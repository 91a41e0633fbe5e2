/*
 * One thread sleeps on a condition variable until the next beat is due, then calls the beat with a
 * callback that leads to record(). The outcome changes the backoff, and the thread is woken to
 * work out its wait again.
 */
#include "host/interval_talk.h"

#include <iostream>
#include <stdexcept>

namespace ostrelle {

IntervalTalk::~IntervalTalk() {
  stop();
}

void IntervalTalk::setInterval(std::chrono::milliseconds interval,
                               std::chrono::milliseconds longest) {
  std::lock_guard lock(mutex_);
  backoff_ = IntervalBackoff(interval, longest);
}

void IntervalTalk::start(Beat beat) {
  if (thread_.joinable()) throw std::logic_error("the interval talk runs already");
  thread_ = std::thread([this, beat = std::move(beat)] {
    try {
      run(beat);
    } catch (const std::exception& e) {
      std::cerr << "ostrelle: interval talk stopped: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "ostrelle: interval talk stopped by an unknown failure\n";
    }
  });
}

void IntervalTalk::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joins the talk thread, so a beat must not call this.
  if (thread_.joinable()) thread_.join();
}

std::chrono::milliseconds IntervalTalk::currentWait() const {
  std::lock_guard lock(mutex_);
  return backoff_.wait();
}

void IntervalTalk::record(ExchangeOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    backoff_.record(outcome);
  }
  wake_.notify_all();  // a longer wait takes effect at once
}

void IntervalTalk::run(const Beat& beat) {
  auto last = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  for (;;) {
    // The due time is worked out anew after each wake: if a failure raises the wait from 30 s to
    // 60 s, the same `last` gives a beat 30 s later.
    for (;;) {
      if (stop_) return;
      const auto next = last + backoff_.wait();
      if (std::chrono::steady_clock::now() >= next) break;
      wake_.wait_until(lock, next);
    }
    // Advances by the wait and not to the present moment, so a beat that takes 5 s of a 30 s wait
    // leaves 25 s.
    last += backoff_.wait();
    // Released because the beat may report at once, and record() takes this mutex.
    lock.unlock();
    beat([this](ExchangeOutcome outcome) { record(outcome); });
    lock.lock();
  }
}

}  // namespace ostrelle
