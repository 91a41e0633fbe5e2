#include <string>

#include "chat/chat.h"
#include "tokenizer/errors.h"
#include "tokenizer/tokenizer.h"

namespace ostrelle::chat {
namespace {

struct CountParameters {
  int tokens_per_message;
  int tokens_per_name;  // added to the value's own tokens for a "name" key
};

const tokenizer::Encoding& encodingFor(std::string_view model) {
  try {
    return tokenizer::encoding_for_model(model);
  } catch (const tokenizer::KeyError&) {
    return tokenizer::get_encoding("cl100k_base");
  }
}

}  // namespace

int num_tokens_from_messages(const MessageList& messages, std::string_view model) {
  const tokenizer::Encoding& encoding = encodingFor(model);
  // The undated names count as the snapshots they stood for.
  if (model == "gpt-3.5-turbo") return num_tokens_from_messages(messages, "gpt-3.5-turbo-0301");
  if (model == "gpt-4") return num_tokens_from_messages(messages, "gpt-4-0314");

  CountParameters parameters;
  if (model == "gpt-3.5-turbo-0301") {
    parameters = {4, -1};  // every message is <|start|>{role/name}\n{content}<|end|>\n
  } else if (model == "gpt-4-0314") {
    parameters = {3, 1};
  } else {
    throw tokenizer::NotImplementedError(
        "num_tokens_from_messages() is not implemented for model " + std::string(model) +
        ". See https://github.com/openai/openai-python/blob/main/chatml.md for information on "
        "how messages are converted to tokens.");
  }

  int count = 0;
  for (const ChatMessage& message : messages) {
    count += parameters.tokens_per_message;
    for (const auto& [key, value] : message.fields) {
      count += static_cast<int>(encoding.encode(value).size());
      if (key == "name") count += parameters.tokens_per_name;
    }
  }
  return count + 3;  // every reply is primed with <|start|>assistant<|message|>
}

}  // namespace ostrelle::chat
