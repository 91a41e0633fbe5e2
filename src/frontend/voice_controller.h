#pragma once
// The ghost's voice in the program: the speech queue follows the balloon's replies, the
// player sounds them, and the character's mouth opens and closes with the loudness of what
// plays. Main thread, unless a function says otherwise.

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "playback/sound_player.h"
#include "stores/voice_settings.h"
#include "voice/ghost_voice.h"
#include "voice/speech_queue.h"

namespace ostrelle {

class HostActions;
class ImageWindowController;
class TalkExchange;

class VoiceController : public QObject {
 public:
  // Loudness from which the mouth shows open (root mean square of the samples, 0..1).
  static constexpr float kOpenMouthLoudness = 0.02f;

  // Follows the replies of `talk` (which may outlive it); moves the mouth of `image` (may be
  // null). Silent until
  // apply() turns the voice on. `tellUser` hears each problem to tell the user (Japanese).
  VoiceController(HostActions& host, ImageWindowController* image, TalkExchange& talk,
                  std::function<void(const QString&)> tellUser = {});
  ~VoiceController() override;

  // Uses `settings` from the next reply on: off, the speech endpoint or the user's program.
  void apply(const VoiceSettings& settings);
  // Stops the voice at once and drops what waited (「止める」, Escape, a dismissed balloon, a
  // ghost switch, quit). Any thread.
  void stop();
  // True while a sound plays.
  bool sounding() const { return player_.playing(); }
  // The latest problem of the voice (Japanese), empty when none was met.
  const QString& problem() const { return problem_; }

  SoundPlayer& player() { return player_; }
  voice::SpeechQueue& queue() { return *queue_; }
  // Moves the mouth as the sound playing now says (the timer calls it every 80 ms); silences
  // a voice that belongs to a ghost no longer shown.
  void moveMouth();
  // Opens the current face's mouth when `loudness` reaches kOpenMouthLoudness and the shell
  // has an open-mouth picture for the face; shows the face otherwise.
  void showMouthFor(float loudness);

 private:
  void tell(const std::string& reason);

  HostActions& host_;
  ImageWindowController* image_;
  TalkExchange& talk_;
  std::function<void(const QString&)> tell_;
  SoundPlayer player_;
  std::shared_ptr<voice::SpeechQueue> queue_;
  QTimer mouth_timer_;
  std::string mouth_ghost_;  // whose open-mouth pictures open_mouths_ are
  voice::GhostVoice mouths_;
  QString problem_;
};

}  // namespace ostrelle
