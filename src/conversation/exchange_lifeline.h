#pragma once
// What ties exchange threads to a controller that may go away before they end.

#include <atomic>
#include <mutex>

namespace ostrelle {

// A thread touches the controller, its host, display and queue only while holding `mutex`
// and finding `alive` set. The threads and posted calls share it, so it outlives the
// controller.
struct ExchangeLifeline {
  std::mutex mutex;
  std::atomic<bool> alive{true};
};

// Thrown on an exchange thread whose controller has been stopped; ends the exchange quietly.
struct ExchangeStopped {};

}  // namespace ostrelle
