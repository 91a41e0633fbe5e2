#pragma once
// Keeping a request within the token limit.

#include <functional>

#include "chat/chat_message.h"

namespace ostrelle {

// Drops the oldest messages after the first (the persona, which always stays) until
// `count(messages)` is at most `limit`, and returns the final count. Throws std::length_error
// when the first message alone is over the limit. `dropped`, when given, hears each message
// as it is taken off, oldest first.
int trimToTokenLimit(MessageList& messages, int limit,
                     const std::function<int(const MessageList&)>& count,
                     const std::function<void(const ChatMessage&)>& dropped = {});

}  // namespace ostrelle
