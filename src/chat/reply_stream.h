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
  // service has ended the reply, or at once when the request's StopSignal has been pulled
  // (the connection is closed then). Throws StreamError when the stream fails.
  virtual std::optional<std::string> nextChunk() = 0;
};

// What kind of failure ended a request before its reply began.
enum class RequestErrorKind {
  Other,           // none of the kinds below
  Connect,         // no connection to the service's address (refused, unknown host)
  Timeout,         // no connection in time, or nothing from the service for too long
  Tls,             // the secure connection could not be made (certificate, handshake)
  Status,          // the service answered with an error status and its own JSON error
  NotJson,         // an error status whose body is not the service's JSON error
  InvalidKey,      // the API key cannot be sent (a control character in it)
  NotEventStream,  // a success answer that is not an event stream, or holds no event
  Stopped,         // the user stopped the request
};

// A request that failed before its reply began.
struct RequestError {
  // The service's or the library's own text (English as a rule); never holds the key.
  std::string message;
  RequestErrorKind kind = RequestErrorKind::Other;
  long status = 0;        // the answer's HTTP status; 0 when no answer came
  std::string address{};  // "host:port" of the service, for a failure to connect
};

using RequestResult = std::variant<std::unique_ptr<ReplyStream>, RequestError>;

// The reply text of a chunk: choices[0].delta.content, or "" when the delta carries no
// content. Throws StreamError for text that is not a JSON object, an error object sent by
// the service, or a chunk without `choices`, with empty `choices` or without `delta`.
std::string deltaContent(std::string_view chunk);

}  // namespace ostrelle::chat
