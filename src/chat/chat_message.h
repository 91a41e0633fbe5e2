#pragma once
// Chat messages: the unit of the conversation log and of chat requests.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrelle {

// One chat message: text fields in their order, normally "role" then "content".
// A stored log may hold further keys; they are kept, sent and counted as they are.
struct ChatMessage {
  std::vector<std::pair<std::string, std::string>> fields;

  static ChatMessage user(std::string content) {
    return {{{"role", "user"}, {"content", std::move(content)}}};
  }
  static ChatMessage assistant(std::string content) {
    return {{{"role", "assistant"}, {"content", std::move(content)}}};
  }
  // The value of `key`, or nullptr when the message has no such field.
  const std::string* find(std::string_view key) const {
    for (const auto& [k, v] : fields)
      if (k == key) return &v;
    return nullptr;
  }
  bool operator==(const ChatMessage&) const = default;
};

// A conversation log: element 0 is the ghost's base message.
using MessageList = std::vector<ChatMessage>;

// What an event hands to an exchange: a message, or none. A message without any
// field counts as none.
using EventMessage = std::optional<ChatMessage>;

}  // namespace ostrelle
