#pragma once
// One HTTPS POST whose answer is a server-sent-events stream, carried by libcurl.

#include <chrono>
#include <string>

#include "chat/reply_stream.h"

namespace ostrelle::chat {

struct StreamingRequest {
  std::string url;
  std::string body;          // JSON
  std::string bearer_token;  // sent as "Authorization: Bearer <token>", never shown
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds stall_timeout;
};

// Makes the request and drives it on the calling thread until the answer's headers have
// come. A success status gives the reply stream, which goes on reading the same transfer
// as its chunks are asked for; any other status gives the request error with the
// service's own message; so does a transport failure, with the transport's message.
RequestResult startStreamingRequest(const StreamingRequest& request);

}  // namespace ostrelle::chat
