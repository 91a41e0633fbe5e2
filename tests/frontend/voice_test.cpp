// The voice in the windows: the mouth follows the loudness of the sound, and the settings
// reach the voice.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <fstream>

#include "frontend/draggable_image_view.h"
#include "frontend/voice_controller.h"
#include "frontend_fixture.h"

namespace ostrelle::test {
namespace {

using namespace std::chrono_literals;

// 80 ms of a mono 16-bit tone of `amplitude` (0 is silence).
voice::WavSound buffer(double amplitude) {
  voice::WavSound sound;
  sound.sample_rate = 8000;
  sound.channels = 1;
  sound.bits = 16;
  for (int i = 0; i < 640; ++i) {
    const auto value =
        static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(i * 0.3)));
    sound.samples += static_cast<char>(value & 0xFF);
    sound.samples += static_cast<char>(value >> 8 & 0xFF);
  }
  return sound;
}

QColor shownColor(ImageWindowController& image) {
  const QImage picture = image.imageView()->image().toImage();
  return picture.pixelColor(picture.width() / 2, picture.height() / 2);
}

TEST(VoiceMouth, ALoudBufferOpensTheMouthOfTheFaceShownAndSilenceShowsTheFace) {
  // Tovani's surface 3 (yellow) is surface 0's (red) face with the mouth open.
  FrontEndHost app("sk-test", [](const std::filesystem::path& resources) {
    std::ofstream(resources / "ghosts/tovani/ghost_info.yaml", std::ios::app)
        << "\nmouth:\n  0: 3\n";
  });
  VoiceController& voice = *static_cast<TestFrontEnd&>(app.host().frontEnd()).voice();
  ImageWindowController& image = app.image();
  image.setSurfaceId_(0);
  const float loud = buffer(0.5).loudness(80ms).front();
  const float silent = buffer(0).loudness(80ms).front();

  voice.showMouthFor(loud);
  EXPECT_EQ(shownColor(image), QColor("#ffff00"));
  EXPECT_EQ(image.faceId(), 0) << "the face stays what the reply set";
  voice.showMouthFor(silent);
  EXPECT_EQ(shownColor(image), QColor("#ff0000"));

  // A face without an open-mouth picture keeps its face however loud the sound.
  image.setSurfaceId_(1);
  voice.showMouthFor(loud);
  EXPECT_EQ(shownColor(image), QColor("#00ff00"));
}

}  // namespace
}  // namespace ostrelle::test
