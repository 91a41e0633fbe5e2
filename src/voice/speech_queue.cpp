/*
 * Carries sentences from the reply callbacks and say() through one queue to a single worker, which
 * synthesizes them one at a time and passes the sound to the output. The mutex guards the queue,
 * the back end and the reply state, but is released during synthesis. Each sentence carries the
 * generation it was queued in; stop() raises the number, so older work is recognized and dropped
 * wherever it is.
 */
#include "voice/speech_queue.h"

namespace ostrelle::voice {

SpeechQueue::SpeechQueue(SoundOutput& output, std::function<void(const std::string&)> failure)
    : output_(output), failure_(std::move(failure)), worker_([this] { work(); }) {}

// The pulled signal lets synthesis under way end early, so that join() need not wait for a whole
// sentence.
SpeechQueue::~SpeechQueue() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    waiting_.clear();
    stop_->stop();
  }
  wake_.notify_all();
  worker_.join();
}

// The worker takes the back end when it takes a sentence, so sentences already waiting use the new
// one, or are dropped if it is null.
void SpeechQueue::setBackend(std::shared_ptr<SpeechBackend> backend) {
  std::lock_guard lock(mutex_);
  backend_ = std::move(backend);
  told_ = false;
}

void SpeechQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    waiting_.clear();
    stop_->stop();
    // The worker holds its own reference to the pulled signal; later sentences need a fresh one or
    // they would count as stopped from the start.
    stop_ = std::make_shared<chat::StopSignal>();
  }
  output_.silence();
}

void SpeechQueue::say(std::string sentence, const std::string& ghost_path) {
  {
    std::lock_guard lock(mutex_);
    if (!backend_) return;
    waiting_.push_back({std::move(sentence), ghost_path, generation_});
  }
  wake_.notify_all();
}

void SpeechQueue::replyStarted(const std::shared_ptr<const Ghost>& ghost) {
  std::lock_guard lock(mutex_);
  reply_.reset();
  if (!backend_ || !ghost) return;
  reply_.emplace(ghost->face_symbols());
  reply_ghost_ = ghost->path();
  reply_generation_ = generation_;
}

void SpeechQueue::replyText(std::string_view text) {
  std::vector<std::string> sentences;
  {
    std::lock_guard lock(mutex_);
    if (!reply_ || reply_generation_ != generation_) return;  // silent, or stopped
    sentences = reply_->add(text);
    for (std::string& sentence : sentences)
      waiting_.push_back({std::move(sentence), reply_ghost_, generation_});
  }
  // The strings have been moved out, but the vector keeps its size, so this still tells whether
  // anything was queued.
  if (!sentences.empty()) wake_.notify_all();
}

void SpeechQueue::replyEnded(bool complete) {
  bool added = false;
  {
    std::lock_guard lock(mutex_);
    // An incomplete reply loses its unfinished tail, though sentences already queued are still
    // spoken.
    if (reply_ && complete && reply_generation_ == generation_) {
      for (std::string& sentence : reply_->finish()) {
        waiting_.push_back({std::move(sentence), reply_ghost_, generation_});
        added = true;
      }
    }
    reply_.reset();
  }
  if (added) wake_.notify_all();
}

void SpeechQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
    if (ending_) return;
    Sentence sentence = std::move(waiting_.front());
    waiting_.pop_front();
    if (sentence.generation != generation_ || !backend_) continue;
    const std::shared_ptr<SpeechBackend> backend = backend_;
    const std::shared_ptr<chat::StopSignal> stop = stop_;
    lock.unlock();

    // Needs no lock, as just the worker touches voices_. The definition is read once per ghost
    // folder, so later edits to it are not noticed by this queue.
    auto known = voices_.find(sentence.ghost_path);
    if (known == voices_.end())
      known = voices_.emplace(sentence.ghost_path, readGhostVoice(sentence.ghost_path).voice).first;
    std::optional<WavSound> sound;
    std::string failure;
    try {
      sound = backend->synthesize(sentence.text, known->second, stop);
    } catch (const std::exception& error) {
      failure = error.what();
    }

    lock.lock();
    if (sentence.generation != generation_ || stop->stopped()) continue;  // stopped meanwhile
    if (sound) {
      // Under the lock, so a stop() cannot fall between the check and the play.
      output_.play(std::move(*sound), sentence.ghost_path);
    } else if (!told_) {
      told_ = true;
      // The callback runs unlocked so that it may call back into the queue, for instance
      // setBackend, without deadlock.
      lock.unlock();
      if (failure_) failure_(failure);
      lock.lock();
    }
  }
}

}  // namespace ostrelle::voice
