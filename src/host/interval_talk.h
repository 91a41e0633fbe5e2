#pragma once
// The ghost speaking up by itself: a thread that beats at an interval and, while it is on,
// asks for one prompt per beat. How the prompt's exchange ended sets the next wait: a
// failure doubles it up to a ceiling, so that the user is not shown the same failure every
// half minute; a success restores the interval.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "conversation/exchange_outcome.h"
#include "conversation/interval_backoff.h"

namespace ostrelle {

class IntervalTalk {
 public:
  // One beat, on the talk thread: decides whether to prompt, and if so starts the exchange
  // with `report` as its ExchangeDone. A beat that throws ends the thread, with its message
  // on standard error.
  using Beat = std::function<void(ExchangeDone report)>;

  IntervalTalk() = default;
  // Stops and joins the thread.
  ~IntervalTalk();
  IntervalTalk(const IntervalTalk&) = delete;
  IntervalTalk& operator=(const IntervalTalk&) = delete;

  // The interval and the longest wait that failures can push it to. Before start().
  void setInterval(std::chrono::milliseconds interval, std::chrono::milliseconds longest);
  // Starts the thread; beats keep their distance from this moment, whatever a beat costs.
  void start(Beat beat);
  // Ends the thread and waits for it (a beat under way finishes first).
  void stop();

  // Whether beats may prompt at all (the interval_talk setting), for the beat to read. Any
  // thread.
  void setEnabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  // The wait before the next beat, as the outcomes so far have set it. Any thread.
  std::chrono::milliseconds currentWait() const;
  // How the latest prompt's exchange ended. Any thread.
  void record(ExchangeOutcome outcome);

 private:
  void run(const Beat& beat);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  IntervalBackoff backoff_;  // guarded by mutex_
  bool stop_ = false;        // guarded by mutex_
  std::atomic<bool> enabled_{true};
  std::thread thread_;
};

}  // namespace ostrelle
