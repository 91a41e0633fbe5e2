#include "conversation/trim_to_token_limit.h"

#include <iterator>
#include <string>

namespace ostrelle {

TrimmedLog trimToTokenLimit(MessageList& messages, int limit,
                            const std::function<int(const MessageList&)>& count,
                            const std::function<bool()>& stopped) {
  const int fixed = count({});
  const auto tooLong = [limit](int first) {
    return std::length_error("the conversation log's first message alone counts " +
                             std::to_string(first) + " tokens, more than the limit of " +
                             std::to_string(limit));
  };
  if (messages.empty()) {
    if (fixed > limit) throw tooLong(fixed);
    return {fixed, {}};
  }
  const int first = count({messages.front()});
  if (first > limit) throw tooLong(first);
  // The newest messages that fit beside the first one stay; the rest goes.
  const int room = limit - first;
  int used = 0;
  std::size_t kept_from = messages.size();
  while (kept_from > 1) {
    if (stopped && stopped()) throw TrimStopped();
    const int own = count({messages[kept_from - 1]}) - fixed;
    if (used + own > room) break;
    used += own;
    --kept_from;
  }
  TrimmedLog result;
  result.tokens = first + used;
  const auto from = messages.begin() + 1, to = messages.begin() + static_cast<long>(kept_from);
  result.dropped.assign(std::make_move_iterator(from), std::make_move_iterator(to));
  messages.erase(from, to);
  return result;
}

}  // namespace ostrelle
