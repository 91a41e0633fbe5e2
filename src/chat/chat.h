#pragma once
// The chat service client: the process-wide API key and model, streamed chat completion
// requests, and the token count of a list of chat messages.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_message.h"
#include "chat/reply_stream.h"
#include "chat/stop_signal.h"

namespace ostrelle::chat {

// Later requests, on any thread, use this key. Never logged or printed.
void setApiKey(std::string key);

// The model named in requests; "gpt-3.5-turbo" until set (the `model` entry of data.yaml).
// An empty name restores the default.
void setModel(std::string model);

// The base address of the service when $OPENAI_BASE_URL is not set (the `base_url` entry of
// data.yaml); "https://api.openai.com/v1" until set. An empty address restores the default.
void setBaseUrl(std::string base_url);
// $OPENAI_BASE_URL when it is set and not empty: it wins over setBaseUrl.
std::optional<std::string> environmentBaseUrl();

// Time-outs of a request: `connect` for making the connection, `stall` for the longest
// time without any byte from the service, before the reply begins or while it streams.
struct Timeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
};
void setTimeouts(Timeouts timeouts);
Timeouts timeouts();

// What requests to the service's other endpoints (speech) share with the chat requests: the
// base address in force, without a final '/', the key and the time-outs. The key is never
// to be printed.
struct ServiceAccess {
  std::string base_url;
  std::string api_key;
  Timeouts timeouts;
};
ServiceAccess serviceAccess();

// Sends one streamed chat completion request to <base>/chat/completions, where <base> is
// $OPENAI_BASE_URL when set and the address given to setBaseUrl otherwise. When `messages` is
// absent, the single user message `text` is sent. Returns once the reply stream's first
// event has come (the reply stream) or once the request has failed (the request error,
// whose message is also written to standard output); an answer that is not an event
// stream, or holds no event, is a request error (see streaming_request.h).
// Pulling `stop` ends the request at once, before the answer (a Stopped request error, not
// printed) or while the reply streams.
RequestResult talkStream(const std::optional<MessageList>& messages,
                         const std::optional<std::string>& text = std::nullopt,
                         std::shared_ptr<StopSignal> stop = nullptr);

// One request whose reply is not shown but read whole, at the given sampling temperature
// (the background memory update): the reply's text. Nothing is written to standard output.
// Throws std::runtime_error with the request's or the stream's error; a pulled `stop` ends
// it with an error too.
std::string completeText(const MessageList& messages, double temperature,
                         std::shared_ptr<StopSignal> stop = nullptr);

// Tokens of a list of chat messages as the chat service counts them for `model`
// ("gpt-3.5-turbo-0301", "gpt-3.5-turbo", "gpt-4-0314" or "gpt-4"). Throws
// tokenizer::NotImplementedError for any other model, tokenizer::ValueError for a value
// holding special-token text, and the tokenizer's errors when the encoding can't be built.
int num_tokens_from_messages(const MessageList& messages,
                             std::string_view model = "gpt-3.5-turbo-0301");

// What an exchange asks of the chat service; the exchange's tests put their own in place.
class ChatService {
 public:
  virtual ~ChatService() = default;
  // `stop` may be null.
  virtual RequestResult talkStream(const MessageList& messages,
                                   std::shared_ptr<StopSignal> stop) = 0;
  // The count with the default model.
  virtual int num_tokens_from_messages(const MessageList& messages) = 0;
};

// The functions above as a ChatService. Lives for the whole process.
ChatService& defaultService();

}  // namespace ostrelle::chat
