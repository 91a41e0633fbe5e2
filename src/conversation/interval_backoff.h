#pragma once
// How long the interval talk waits before its next prompt: the base interval while the
// exchanges succeed; after a failure twice the last wait, up to a ceiling, so that a user is
// not shown the same failure every half minute.

#include <algorithm>
#include <chrono>

#include "conversation/exchange_outcome.h"

namespace ostrelle {

class IntervalBackoff {
 public:
  using Duration = std::chrono::milliseconds;

  explicit IntervalBackoff(Duration base = std::chrono::seconds(30),
                           Duration ceiling = std::chrono::minutes(10))
      : base_(base), ceiling_(std::max(base, ceiling)), wait_(base) {}

  Duration wait() const { return wait_; }

  // The outcome of the exchange the last prompt started.
  void record(ExchangeOutcome outcome) {
    if (outcome == ExchangeOutcome::Failed)
      wait_ = std::min(wait_ * 2, ceiling_);
    else if (outcome == ExchangeOutcome::Completed)
      wait_ = base_;
    // A stopped or dropped prompt says nothing about the service.
  }

 private:
  Duration base_;
  Duration ceiling_;
  Duration wait_;
};

}  // namespace ostrelle
