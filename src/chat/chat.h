#pragma once
// The chat service client: the process-wide API key and model, streamed chat requests,
// and the token count of a list of chat messages.

#include <string>

namespace ostrelle::chat {

// Later requests, on any thread, use this key. Never logged or printed.
void setApiKey(std::string key);

// The model named in requests; "gpt-3.5-turbo" until set (the `model` entry of data.yaml).
void setModel(std::string model);

}  // namespace ostrelle::chat
