#pragma once
// How an exchange ended, told to whoever started it.

#include <functional>

namespace ostrelle {

enum class ExchangeOutcome {
  Completed,  // the reply (possibly empty) was shown and stored
  Failed,     // the request, the stream, the count, the log read or save failed
  Stopped,    // the user stopped it
  Dropped,    // another exchange was running: this one never started
};

// Called once on the exchange's thread when it has ended (Dropped: on the caller's thread,
// at once). Not called when the controller went away meanwhile. It runs under the
// controller's lifeline, so it must not call back into the controller.
using ExchangeDone = std::function<void(ExchangeOutcome)>;

}  // namespace ostrelle
