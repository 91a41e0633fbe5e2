#pragma once
// What an exchange needs of the host: the current ghost and the conversation log store.

#include <memory>

#include "chat/chat_message.h"
#include "ghosts/ghost.h"

namespace ostrelle {

class ExchangeHost {
 public:
  virtual ~ExchangeHost() = default;
  // The current ghost, taken in one step that a concurrent switch cannot tear.
  virtual std::shared_ptr<const Ghost> currentGhost() const = 0;
  // The ghost's log; a missing log reads as an empty list. Throws on an unreadable log.
  virtual MessageList loadMessages(const Ghost& ghost) const = 0;
  // Rewrites the ghost's log whole. Throws when it cannot be written.
  virtual void saveMessages(const Ghost& ghost, const MessageList& messages) const = 0;
};

}  // namespace ostrelle
