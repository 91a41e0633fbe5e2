#pragma once
// What a chat request gives back: the reply stream, read chunk by chunk as it arrives, or
// the request error.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace ostrelle::chat {

// The reply stream failed while it was read: a lost connection, a stalled transfer, an
// error sent by the service inside the stream, or a chunk without the reply path.
class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The chunks of one streamed completion, in order of arrival. Used by one thread at a time.
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // Waits for the next chunk and returns its text (one JSON object); std::nullopt once the
  // service has ended the reply. Throws StreamError when the stream fails.
  virtual std::optional<std::string> nextChunk() = 0;
};

// A request that failed before its reply began; `message` reaches the user unchanged.
struct RequestError {
  std::string message;
};

using RequestResult = std::variant<std::unique_ptr<ReplyStream>, RequestError>;

// The reply text of a chunk: choices[0].delta.content, or "" when the delta carries no
// content. Throws StreamError for text that is not a JSON object, an error object sent by
// the service, or a chunk without `choices`, with empty `choices` or without `delta`.
std::string deltaContent(std::string_view chunk);

}  // namespace ostrelle::chat
