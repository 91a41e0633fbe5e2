// The speech back end that asks the chat service's speech endpoint.

#include "chat/speech_request.h"
#include "voice/speech_backend.h"

namespace ostrelle::voice {
namespace {

// Turns each call into one blocking request built from the stored options, so nothing carries over
// from sentence to sentence.
class EndpointSpeech : public SpeechBackend {
 public:
  explicit EndpointSpeech(EndpointOptions options) : options_(std::move(options)) {}

  WavSound synthesize(const std::string& text, const std::string& voice,
                      const std::shared_ptr<chat::StopSignal>& stop) override {
    chat::SpeechRequest request;
    request.input = text;
    request.model = options_.model;
    // The ghost's voice wins over the configured one, which stands in only for an empty name.
    request.voice = voice.empty() ? options_.voice : voice;
    request.base_url = options_.base_url;
    request.timeout = options_.timeout;
    request.stop = stop;
    try {
      // Just the request's own error is reworded below; a SoundFormatError from parseWav goes on
      // to the caller as it is.
      return parseWav(chat::requestSpeech(request));
    } catch (const chat::SpeechRequestError& failure) {
      throw SpeechError(std::string("speech endpoint: ") + failure.what());
    }
  }

 private:
  EndpointOptions options_;
};

}  // namespace

std::unique_ptr<SpeechBackend> makeEndpointSpeech(EndpointOptions options) {
  return std::make_unique<EndpointSpeech>(std::move(options));
}

}  // namespace ostrelle::voice
