/*
 * Shrinks a message list in place, counting the whole remaining list again after each removal.
 */
#include "conversation/trim_to_token_limit.h"

#include <stdexcept>
#include <string>

namespace ostrelle {

int trimToTokenLimit(MessageList& messages, int limit,
                     const std::function<int(const MessageList&)>& count,
                     const std::function<void(const ChatMessage&)>& dropped) {
  int tokens = count(messages);
  while (tokens > limit) {
    if (messages.size() < 2)
      throw std::length_error("the conversation log's first message alone counts " +
                              std::to_string(tokens) + " tokens, more than the limit of " +
                              std::to_string(limit));
    // Must come before the erase, which moves the later messages down and so changes what
    // messages[1] refers to.
    if (dropped) dropped(messages[1]);
    messages.erase(messages.begin() + 1);
    tokens = count(messages);
  }
  return tokens;
}

}  // namespace ostrelle
