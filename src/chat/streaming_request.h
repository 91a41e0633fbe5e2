#pragma once
// One HTTPS POST whose answer is a server-sent-events stream, carried by libcurl.

#include <chrono>
#include <memory>
#include <string>

#include "chat/reply_stream.h"
#include "chat/stop_signal.h"

namespace ostrelle::chat {

struct StreamingRequest {
  std::string url;
  std::string body;          // JSON
  std::string bearer_token;  // sent as "Authorization: Bearer <token>", never shown
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds stall_timeout;
  std::shared_ptr<StopSignal> stop;  // may be null
};

// Makes the request and drives it on the calling thread until the answer's first event has
// come. A success status with an event stream gives the reply stream, which goes on reading
// the same transfer as its chunks are asked for. Any other status gives the request error
// with the service's own message; so does a transport failure, with the transport's
// message; and so does a success answer of another content type (a portal's page, a JSON
// body) or an event stream that ends without any event, with the content type and the
// start of the body (200 bytes, control characters escaped).
// The error's kind says which it was. A pulled stop ends the transfer at its next wake-up.
// Every text taken from the answer (the error's message, each chunk, a stream's failure) has
// the bearer token masked (key_mask.h); chunks come with a character cut between its UTF-16
// halves joined (surrogate_joiner.h).
RequestResult startStreamingRequest(const StreamingRequest& request);

}  // namespace ostrelle::chat
