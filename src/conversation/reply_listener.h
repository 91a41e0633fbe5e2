#pragma once
// Something that follows each reply's text as it streams in, beside the balloon (the voice).

#include <memory>
#include <string_view>

#include "ghosts/ghost.h"

namespace ostrelle {

// Called on the exchange thread, in order; each call must return at once, so that the
// typing never waits for a listener.
class ReplyListener {
 public:
  virtual ~ReplyListener() = default;
  // A reply of `ghost` begins (its request has been answered with a stream).
  virtual void replyStarted(const std::shared_ptr<const Ghost>& ghost) = 0;
  // The text of one chunk, face symbols included.
  virtual void replyText(std::string_view text) = 0;
  // The reply has ended: all of it came, or it broke off, or the user stopped it.
  virtual void replyEnded(bool complete) = 0;
};

}  // namespace ostrelle
