#pragma once
// Where spoken sound comes from: the chat service's speech endpoint or a program of the user's.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "chat/stop_signal.h"
#include "voice/wav_sound.h"

namespace ostrelle::voice {

// Synthesis failed; the message says why (English, for standard error and the status line).
class SpeechError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SpeechBackend {
 public:
  virtual ~SpeechBackend() = default;
  // The sound of `text` spoken with `voice` (a ghost's voice name; empty: the back end's own).
  // Runs on the voice's worker thread; a pulled `stop` ends it early (its result is then
  // dropped). Throws SpeechError, or SoundFormatError when the sound is not WAV.
  virtual WavSound synthesize(const std::string& text, const std::string& voice,
                              const std::shared_ptr<chat::StopSignal>& stop) = 0;
};

// The speech endpoint of an OpenAI-compatible service, with the chat service's key.
struct EndpointOptions {
  std::string model = "tts-1";
  std::string voice = "alloy";            // when the ghost names none
  std::optional<std::string> base_url{};  // the chat service's when absent
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};
std::unique_ptr<SpeechBackend> makeEndpointSpeech(EndpointOptions options);

// A program on the user's machine: `command` is split into words at spaces, double quotes
// grouping words (QProcess::splitCommand), and run without a shell; it reads the text on
// standard input and writes WAV to standard output. The ghost's voice name is in
// $OSTRELLE_VOICE.
struct CommandOptions {
  std::string command;
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
};
std::unique_ptr<SpeechBackend> makeCommandSpeech(CommandOptions options);

}  // namespace ostrelle::voice
