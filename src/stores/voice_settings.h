#pragma once
// The voice's settings among the general data (data.yaml).

#include <optional>
#include <string>
#include <string_view>

namespace ostrelle {

class GeneralData;

struct VoiceSettings {
  enum class Engine { Service, Command };
  // 「声を出す」: replies are spoken as they stream in.
  bool on = false;
  // Where the sound comes from: the chat service's speech endpoint, or the user's program.
  Engine engine = Engine::Service;
  // The speech endpoint's model and voice (a ghost that names its own voice wins).
  std::string model = "tts-1";
  std::string name = "alloy";
  // The user's synthesizer: reads text on standard input, writes WAV to standard output.
  std::string command;

  bool operator==(const VoiceSettings&) const = default;

  // Why these settings cannot be used (Japanese), or nothing.
  std::optional<std::string> problem() const;
  // Absent or unreadable entries give the defaults (an unreadable one with a line on
  // standard error).
  static VoiceSettings read(const GeneralData& data);
  // Sets the entries that differ from what `data` gives today.
  void write(GeneralData& data) const;
};

inline constexpr std::string_view kVoiceEntry = "voice";
inline constexpr std::string_view kVoiceEngineEntry = "voice_engine";  // "service" or "command"
inline constexpr std::string_view kVoiceModelEntry = "voice_model";
inline constexpr std::string_view kVoiceNameEntry = "voice_name";
inline constexpr std::string_view kVoiceCommandEntry = "voice_command";

}  // namespace ostrelle
