#pragma once
// What an exchange needs of the host: the current ghost, the conversation log store and the
// full record of what was said.

#include <cstdint>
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
  // Which conversation the ghost's log holds now: a log started afresh (at a boot or a
  // switch) holds a new one. Any thread.
  virtual std::uint64_t conversationOf(const Ghost& ghost) const = 0;
  // Rewrites the ghost's log whole, unless the log has been started afresh since
  // `conversation` was read from conversationOf: then nothing is written and false returned,
  // so that an exchange from before a reset cannot undo it. Throws when it cannot be written.
  virtual bool saveMessages(const Ghost& ghost, const MessageList& messages,
                            std::uint64_t conversation) const = 0;
  // The full record of the ghost's conversation: each message as it is said (an exchange's
  // event, then the reply kept), appended to what was said before. Never throws; a record
  // that cannot be written is the host's to tell. By default nothing is kept.
  virtual void recordSaid(const Ghost& /*ghost*/, const MessageList& /*said*/) const {}
  // Messages gone from the ghost's stored log for good (trimmed off the request window and
  // the reply saved without them), oldest first. Never throws. By default nobody listens.
  virtual void messagesLeaving(const Ghost& /*ghost*/, const MessageList& /*left*/) const {}

  // Text that every request of `ghost` carries after the persona in its first message (the
  // ghost's memory), counted within the token limit but never stored in the log; "" for none.
  virtual std::string requestMemory(const Ghost& /*ghost*/) const { return {}; }
  // After an exchange stored `saved` as the ghost's log: `dropped` are the messages that
  // trimming took off it for good, oldest first. Exchange thread; must not throw.
  virtual void conversationSaved(const Ghost& /*ghost*/, const MessageList& /*saved*/,
                                 const MessageList& /*dropped*/) const {}
};

}  // namespace ostrelle
