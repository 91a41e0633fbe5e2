#pragma once
// What an exchange needs of the host: the current ghost and the conversation log store.

#include <cstdint>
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
  // Which conversation the ghost's log holds now: a log started afresh (at a boot or a
  // switch) holds a new one. Any thread.
  virtual std::uint64_t conversationOf(const Ghost& ghost) const = 0;
  // Rewrites the ghost's log whole, unless the log has been started afresh since
  // `conversation` was read from conversationOf: then nothing is written and false returned,
  // so that an exchange from before a reset cannot undo it. Throws when it cannot be written.
  virtual bool saveMessages(const Ghost& ghost, const MessageList& messages,
                            std::uint64_t conversation) const = 0;
};

}  // namespace ostrelle
