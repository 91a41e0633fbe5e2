#pragma once
// Plays the voice's sounds one after another on the default audio output (Qt Multimedia),
// and tells how loud the sound playing now is, for the mouth.

#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "voice/speech_queue.h"

class QAudioSink;
class QBuffer;

namespace ostrelle {

class SoundPlayer : public QObject, public voice::SoundOutput {
  Q_OBJECT

 public:
  // The step of loudness(): the mouth moves about this often.
  static constexpr std::chrono::milliseconds kLoudnessStep{80};

  explicit SoundPlayer(QObject* parent = nullptr);
  ~SoundPlayer() override;

  // voice::SoundOutput: any thread; the work is done on this object's (the main) thread.
  void play(voice::WavSound sound, const std::string& ghost_path) override;
  void silence() override;

  // Main thread.
  bool playing() const { return sink_ != nullptr; }
  // The loudness (0..1) of the part of the sound playing now; 0 when nothing plays.
  float loudness() const;
  // The ghost whose voice plays now ("" when none).
  const std::string& ghostPath() const { return ghost_path_; }
  // Hears (main thread) why a sound cannot be played (English): no audio output device, or
  // a format the device refuses. Told once per player.
  std::function<void(const std::string&)> onFailure;

 signals:
  // The voice began to sound, and fell silent (all that was given has played, or silence()).
  void voiceStarted();
  void voiceEnded();

 private:
  struct Waiting {
    voice::WavSound sound;
    std::string ghost_path;
  };
  void enqueue(Waiting waiting);
  void silenceNow();
  void playNext();
  void fail(const std::string& message);

  std::deque<Waiting> waiting_;
  QAudioSink* sink_ = nullptr;
  QBuffer* buffer_ = nullptr;
  std::vector<float> levels_;
  std::string ghost_path_;
  bool told_ = false;
};

}  // namespace ostrelle
