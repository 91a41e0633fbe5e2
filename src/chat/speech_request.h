#pragma once
// One request to the chat service's speech endpoint (<base>/audio/speech): text in, sound out.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "chat/stop_signal.h"

namespace ostrelle::chat {

// The speech endpoint refused the request, or it could not be sent or read. The message is
// the service's or the transport's own text; it never holds the key.
class SpeechRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SpeechRequest {
  std::string input;  // the text to speak
  std::string model = "tts-1";
  std::string voice = "alloy";
  std::string response_format = "wav";
  // The service's base address; the chat service's own (and its key) when absent.
  std::optional<std::string> base_url{};
  // The longest the whole request may take.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::shared_ptr<StopSignal> stop{};  // may be null
};

// POSTs {model, input, voice, response_format} as JSON with the chat service's key and
// returns the answer's body (the sound). Throws SpeechRequestError for an error status (with
// the service's `error.message` when it sent one), a transport failure or the time-out; a
// pulled stop ends the transfer at once and throws SpeechRequestError too.
std::string requestSpeech(const SpeechRequest& request);

}  // namespace ostrelle::chat
