#pragma once
// How fast a reply is typed into the balloon: the one home of the pace values.

#include <chrono>
#include <cstddef>

namespace ostrelle {

struct TypingPace {
  // Characters held back while the stream runs, so that a face symbol cut across chunks is
  // recognised whole before any of it could be shown.
  std::size_t hold_back = 10;
  // The pause after each character typed once the stream has ended.
  std::chrono::milliseconds after_stream{100};
  // Shows what has arrived at once when the stream ends, instead of typing the rest.
  bool rest_at_once = false;
  // How long the balloon keeps the event loop running after showing an update (its `delay`).
  std::chrono::milliseconds balloon_wait{100};
  // How long after the request the balloon starts to show that the ghost is thinking, while
  // no chunk of the reply has come.
  std::chrono::milliseconds thinking_after{500};
};

}  // namespace ostrelle
