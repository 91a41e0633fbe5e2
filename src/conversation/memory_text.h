#pragma once
// A ghost's long-term memory as text: what it knows about the user and the story so far;
// how it rides in a request, how a model is asked to fold new messages into it, and how
// the model's answer is read back.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_message.h"
#include "ghosts/ghost.h"

namespace ostrelle {

struct MemoryText {
  std::string about_user;  // facts and preferences, a short list
  std::string story;       // the story so far, in the ghost's own voice

  bool empty() const { return about_user.empty() && story.empty(); }
  bool operator==(const MemoryText&) const = default;
};

// Most tokens the memory section may count (as one message, with the request's counter);
// a memory over it is never stored, so every request keeps room for the conversation.
inline constexpr int kMemoryTokenBudget = 800;

// The marks of the two parts, in the memory section and in the model's answer.
inline constexpr std::string_view kAboutUserMark = "【ユーザーについて】";
inline constexpr std::string_view kStoryMark = "【これまでの物語】";

// The marked section that follows the persona in a request; "" for an empty memory.
std::string memorySection(const MemoryText& memory);

// `messages` with `section` appended to the text of element 0 (the persona); unchanged when
// the section or the list is empty.
MessageList withMemory(MessageList messages, const std::string& section);

// The tokens the memory's section counts with `count` (a request's counter); 0 for an empty
// memory. Throws what the counter throws (special-token text, for one).
int memoryTokens(const MemoryText& memory, const std::function<int(const MessageList&)>& count);

// The request that asks a model to fold `messages` (which are leaving the conversation, or
// are new since the last fold) into `memory`, in the language and voice of the ghost whose
// persona is `persona`.
MessageList foldRequest(const Ghost& ghost, const std::string& persona, const MemoryText& memory,
                        const MessageList& messages);

// The memory that the model's `answer` gives: the two marked parts, each part without its
// mark kept from `old`; an answer without any mark is taken whole as the story so far,
// since models do not always keep a format. Nothing for an answer without any text.
std::optional<MemoryText> readFoldAnswer(std::string_view answer, const MemoryText& old);

}  // namespace ostrelle
