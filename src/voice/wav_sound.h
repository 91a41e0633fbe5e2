#pragma once
// A sound to play: PCM samples with their format, read from a WAV file's bytes.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelle::voice {

// Bytes that are not a WAV sound the player can take.
class SoundFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WavSound {
  int sample_rate = 0;
  int channels = 0;
  int bits = 0;  // 8, 16 or 32 (integer PCM) or 32 (float)
  bool floating = false;
  std::string samples;  // interleaved, little-endian, as in the file

  // How long the sound plays.
  std::chrono::milliseconds duration() const;
  // Loudness (root mean square, 0 silence to 1 full scale) of each `step` of the sound, in
  // order; the last one may be shorter.
  std::vector<float> loudness(std::chrono::milliseconds step) const;
};

// Reads a RIFF/WAVE file's "fmt " and "data" chunks (PCM or IEEE float). A data chunk whose
// stated length runs past the end (a synthesizer writing to a pipe cannot know it) takes what
// is there. Throws SoundFormatError naming what is wrong.
WavSound parseWav(std::string_view bytes);

}  // namespace ostrelle::voice
