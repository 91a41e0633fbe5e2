#pragma once
// What an exchange needs of the host: the current ghost and the conversation log store.

#include <memory>
#include <string>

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

  // Text that every request of `ghost` carries after the persona in its first message (the
  // ghost's memory), counted within the token limit but never stored in the log; "" for none.
  virtual std::string requestMemory(const Ghost& /*ghost*/) const { return {}; }
  // After an exchange stored `saved` as the ghost's log: `dropped` are the messages that
  // trimming took off it for good, oldest first. Exchange thread; must not throw.
  virtual void conversationSaved(const Ghost& /*ghost*/, const MessageList& /*saved*/,
                                 const MessageList& /*dropped*/) const {}
};

}  // namespace ostrelle
