#pragma once
// The user's hold on a running exchange: stop it, or have the rest of its reply shown at once.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "chat/stop_signal.h"

namespace ostrelle {

// One per exchange; any thread may call any member.
class ExchangeControl {
 public:
  // Ends the request (its connection is closed) and the typing of the reply.
  void stop();
  // Ends it as stop() does, and drops what it had posted to the windows that has not been
  // shown yet: another ghost takes the stage (a switch), so no late face of this reply may
  // land on the new ghost's pictures.
  void supersede();
  bool superseded() const;
  // Shows what has arrived at once, and what arrives later as it comes.
  void skip();
  bool stopped() const { return stop_signal_->stopped(); }
  bool skipping() const;
  // Waits `duration`, less when the exchange is stopped or skipped meanwhile.
  void pause(std::chrono::milliseconds duration) const;
  // Handed to the chat request, so that a stop reaches its transfer.
  const std::shared_ptr<chat::StopSignal>& stopSignal() const { return stop_signal_; }

 private:
  std::shared_ptr<chat::StopSignal> stop_signal_ = std::make_shared<chat::StopSignal>();
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool skip_ = false;
  bool superseded_ = false;
};

}  // namespace ostrelle
