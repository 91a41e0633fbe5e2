#pragma once
// The voice of the replies: each complete sentence is sent for synthesis as soon as it has
// streamed in, on a worker thread of its own, and handed to the player in order. The typing
// never waits for any of it.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "chat/stop_signal.h"
#include "conversation/reply_listener.h"
#include "voice/ghost_voice.h"
#include "voice/speech_backend.h"
#include "voice/spoken_sentences.h"
#include "voice/wav_sound.h"

namespace ostrelle::voice {

// Plays sounds one after another. Any thread; every call returns at once.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Plays `sound` after those given before. `ghost_path`: whose voice it is (for the mouth).
  virtual void play(WavSound sound, const std::string& ghost_path) = 0;
  // Silences what plays at once and drops what waits.
  virtual void silence() = 0;
};

class SpeechQueue : public ReplyListener {
 public:
  // `failure` hears why synthesis failed (English), on the worker thread: the first failure
  // after each setBackend only, so a voice that cannot work is told once, not per sentence.
  SpeechQueue(SoundOutput& output, std::function<void(const std::string&)> failure);
  ~SpeechQueue() override;
  SpeechQueue(const SpeechQueue&) = delete;
  SpeechQueue& operator=(const SpeechQueue&) = delete;

  // From the next reply on, sentences are spoken by `backend`; none: the ghost is silent.
  void setBackend(std::shared_ptr<SpeechBackend> backend);
  // Ends the voice at once: the sound stops, synthesis under way is abandoned, and the
  // sentences that waited are dropped. The reply streaming now is not spoken further.
  void stop();
  // Speaks `sentence` in `ghost_path`'s voice after those queued before.
  void say(std::string sentence, const std::string& ghost_path);

  // ReplyListener (the exchange thread)
  void replyStarted(const std::shared_ptr<const Ghost>& ghost) override;
  void replyText(std::string_view text) override;
  void replyEnded(bool complete) override;

 private:
  struct Sentence {
    std::string text;
    std::string ghost_path;
    unsigned generation;
  };
  void work();

  SoundOutput& output_;
  std::function<void(const std::string&)> failure_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Sentence> waiting_;
  std::shared_ptr<SpeechBackend> backend_;
  std::shared_ptr<chat::StopSignal> stop_ = std::make_shared<chat::StopSignal>();
  unsigned generation_ = 0;  // raised by stop(): older sentences and sounds are dropped
  bool told_ = false;        // a failure has been told since setBackend
  bool ending_ = false;
  // The reply streaming now (exchange thread; generation under mutex_).
  std::optional<SpokenSentences> reply_;
  std::string reply_ghost_;
  unsigned reply_generation_ = 0;
  std::map<std::string, std::string> voices_;  // ghost folder -> voice name (worker only)
  std::thread worker_;
};

}  // namespace ostrelle::voice
