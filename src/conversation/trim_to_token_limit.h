#pragma once
// Keeping a request within the token limit.

#include <functional>
#include <stdexcept>

#include "chat/chat_message.h"

namespace ostrelle {

// A trim ended by the user's stop before it was done; the log is left as it was.
class TrimStopped : public std::runtime_error {
 public:
  TrimStopped() : std::runtime_error("the trimming of the conversation log was stopped") {}
};

struct TrimmedLog {
  int tokens = 0;       // the count of what is left
  MessageList dropped;  // what left the log, oldest first: gone from the request for good
};

// Drops the oldest messages after the first (the persona, which always stays) until
// `count(messages)` is at most `limit`. `count` must add up over messages (a fixed part plus
// each message's own share), as the chat token count does: each message is then counted
// once, newest first, and counting ends at the first message that no longer fits, so a huge
// old log costs no more than what is kept. `stopped`, asked before each message, ends the
// trim by throwing TrimStopped. Throws std::length_error when the first message alone is
// over the limit.
TrimmedLog trimToTokenLimit(MessageList& messages, int limit,
                            const std::function<int(const MessageList&)>& count,
                            const std::function<bool()>& stopped = {});

}  // namespace ostrelle
