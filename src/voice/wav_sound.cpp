/*
 * Reads WAV bytes into samples with their format, and measures the result. parseWav walks the
 * chunks, accepts a format only if sampleAt can decode it, and keeps the data as raw little-endian
 * bytes cut to whole frames. duration then counts frames, and loudness decodes the samples as it
 * goes. They share one unit, the frame: one sample for each channel, channels times bits / 8
 * bytes.
 */
#include "voice/wav_sound.h"

#include <cmath>
#include <cstring>

namespace ostrelle::voice {
namespace {

// Bytes 44 AC 00 00 give 0xAC44, which is 44100. The cast to unsigned char keeps a byte from 0x80
// up from spreading its sign bit over the others. The caller makes sure that four bytes are there.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// One sample as -1..1.
double sampleAt(const WavSound& sound, std::size_t at) {
  const char* p = sound.samples.data() + at;
  switch (sound.bits) {
    case 8:
      // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1 and 192 gives 0.5. The
      // wider ones are signed.
      return (static_cast<unsigned char>(*p) - 128) / 128.0;
    case 16:
      return static_cast<std::int16_t>(le16(sound.samples, at)) / 32768.0;
    case 32:
      if (sound.floating) {
        float value;
        std::memcpy(&value, p, sizeof value);
        return value;
      }
      return static_cast<std::int32_t>(le32(sound.samples, at)) / 2147483648.0;
  }
  return 0;
}

}  // namespace

std::chrono::milliseconds WavSound::duration() const {
  const std::size_t frame = static_cast<std::size_t>(channels) * (bits / 8);
  if (frame == 0 || sample_rate == 0) return {};
  return std::chrono::milliseconds(samples.size() / frame * 1000 / sample_rate);
}

std::vector<float> WavSound::loudness(std::chrono::milliseconds step) const {
  std::vector<float> levels;
  const std::size_t sample_bytes = bits / 8;
  const std::size_t frame = static_cast<std::size_t>(channels) * sample_bytes;
  if (frame == 0 || sample_rate == 0 || step.count() <= 0) return levels;
  // 20 ms at 44100 Hz are 882 frames. At least one, or the loop below would not move on.
  const std::size_t frames_per_step =
      std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate) * step.count() / 1000);
  const std::size_t frames = samples.size() / frame;
  for (std::size_t first = 0; first < frames; first += frames_per_step) {
    const std::size_t last = std::min(frames, first + frames_per_step);
    double sum = 0;
    for (std::size_t f = first; f < last; ++f)
      for (int c = 0; c < channels; ++c) {
        const double value = sampleAt(*this, f * frame + c * sample_bytes);
        sum += value * value;
      }
    levels.push_back(static_cast<float>(std::sqrt(sum / ((last - first) * channels))));
  }
  return levels;
}

WavSound parseWav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    throw SoundFormatError("not a WAV sound (no RIFF/WAVE header)");
  WavSound sound;
  bool have_format = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    std::size_t length = le32(bytes, at + 4);
    at += 8;
    if (id == "data") {
      if (!have_format) throw SoundFormatError("WAV sound without its format before the data");
      // A stream written to a pipe states a length it cannot know (often 0 or ~4 GiB).
      length = std::min(length == 0 ? bytes.size() - at : length, bytes.size() - at);
      // The format checks leave no zero frame here. A frame cut off at the end is dropped: 10
      // bytes of 16-bit stereo keep 8.
      const std::size_t frame = static_cast<std::size_t>(sound.channels) * (sound.bits / 8);
      sound.samples = std::string(bytes.substr(at, length - length % frame));
      return sound;
    }
    if (length > bytes.size() - at) break;
    if (id == "fmt ") {
      if (length < 16) throw SoundFormatError("WAV format chunk too short");
      std::uint16_t tag = le16(bytes, at);
      sound.channels = le16(bytes, at + 2);
      sound.sample_rate = static_cast<int>(le32(bytes, at + 4));
      sound.bits = le16(bytes, at + 14);
      // An extensible format has its real tag in the first two bytes of the subformat at 24, so 26
      // bytes must be there.
      if (tag == 0xFFFE && length >= 26) tag = le16(bytes, at + 24);  // extensible
      sound.floating = tag == 3;
      const bool integer = tag == 1 && (sound.bits == 8 || sound.bits == 16 || sound.bits == 32);
      if (!integer && !(sound.floating && sound.bits == 32))
        throw SoundFormatError("WAV sound of an unsupported kind (format " + std::to_string(tag) +
                               ", " + std::to_string(sound.bits) + " bits)");
      // A rate of 2^31 or more turns negative in the cast to int and fails the lower bound too.
      if (sound.channels < 1 || sound.channels > 8 || sound.sample_rate < 1000 ||
          sound.sample_rate > 384000)
        throw SoundFormatError("WAV sound with " + std::to_string(sound.channels) +
                               " channels at " + std::to_string(sound.sample_rate) + " Hz");
      have_format = true;
    }
    // Chunks are padded to an even length: after 5 bytes the next one starts at 6.
    at += length + (length & 1);
  }
  throw SoundFormatError("WAV sound without its data");
}

}  // namespace ostrelle::voice
