/*
 * Plays sounds one after another on the default output device, on the thread this object lives in;
 * play() and silence() from other threads are queued to it. sink_ is the playing state: enqueue()
 * calls playNext() only while it is null, and playNext() then moves from sound to sound through
 * the sink's state changes until the queue is empty. voiceStarted and voiceEnded frame such a run,
 * not each sound.
 */
#include "playback/sound_player.h"

#include <QBuffer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QAudioFormat>
#include <QtMultimedia/QAudioSink>
#include <QtMultimedia/QMediaDevices>

namespace ostrelle {
namespace {

QAudioFormat formatOf(const voice::WavSound& sound) {
  QAudioFormat format;
  format.setSampleRate(sound.sample_rate);
  format.setChannelCount(sound.channels);
  if (sound.floating)
    format.setSampleFormat(QAudioFormat::Float);
  else if (sound.bits == 8)
    format.setSampleFormat(QAudioFormat::UInt8);
  else if (sound.bits == 16)
    format.setSampleFormat(QAudioFormat::Int16);
  else
    format.setSampleFormat(QAudioFormat::Int32);
  return format;
}

}  // namespace

SoundPlayer::SoundPlayer(QObject* parent) : QObject(parent) {}

SoundPlayer::~SoundPlayer() {
  silenceNow();
}

void SoundPlayer::play(voice::WavSound sound, const std::string& ghost_path) {
  Waiting waiting{std::move(sound), ghost_path};
  if (QThread::currentThread() == thread()) {
    enqueue(std::move(waiting));
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, waiting = std::move(waiting)]() mutable { enqueue(std::move(waiting)); },
      Qt::QueuedConnection);
}

void SoundPlayer::silence() {
  if (QThread::currentThread() == thread()) {
    silenceNow();
    return;
  }
  QMetaObject::invokeMethod(
      this, [this] { silenceNow(); }, Qt::QueuedConnection);
}

void SoundPlayer::enqueue(Waiting waiting) {
  waiting_.push_back(std::move(waiting));
  if (!sink_) playNext();
}

void SoundPlayer::silenceNow() {
  waiting_.clear();
  if (!sink_) return;
  // Disconnected first, since stopping changes the sink's state and the handler from playNext()
  // would react to it. deleteLater() lets a signal of the sink that led here return first.
  sink_->disconnect(this);
  sink_->reset();  // drops what the device still holds
  sink_->stop();
  sink_->deleteLater();
  buffer_->deleteLater();
  sink_ = nullptr;
  buffer_ = nullptr;
  levels_.clear();
  ghost_path_.clear();
  emit voiceEnded();
}

float SoundPlayer::loudness() const {
  if (!sink_ || levels_.empty()) return 0;
  // The sink's progress in microseconds picks the level: with a step of 50 ms, 120000 / 50000
  // gives index 2. Past the last level the result is 0.
  const auto step =
      static_cast<std::size_t>(sink_->processedUSecs() / (kLoudnessStep.count() * 1000));
  return step < levels_.size() ? levels_[step] : 0;
}

void SoundPlayer::fail(const std::string& message) {
  // Only the first failure in this player's life is told; later ones pass silently.
  if (told_) return;
  told_ = true;
  if (onFailure) onFailure(message);
}

void SoundPlayer::playNext() {
  const bool was_playing = sink_ != nullptr;
  if (sink_) {
    sink_->disconnect(this);
    sink_->stop();
    sink_->deleteLater();
    buffer_->deleteLater();
    sink_ = nullptr;
    buffer_ = nullptr;
  }
  while (!waiting_.empty()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
      // Without a device no waiting sound can play, so the queue is dropped; a refused format
      // below skips just that sound.
      waiting_.clear();
      fail("no audio output device");
      break;
    }
    const QAudioFormat format = formatOf(next.sound);
    if (!device.isFormatSupported(format)) {
      fail("the audio output refuses " + std::to_string(next.sound.sample_rate) + " Hz, " +
           std::to_string(next.sound.channels) + " channel(s), " + std::to_string(next.sound.bits) +
           " bits");
      continue;
    }
    levels_ = next.sound.loudness(kLoudnessStep);
    ghost_path_ = next.ghost_path;
    buffer_ = new QBuffer(this);
    // QByteArray copies the samples, so they outlive `next`, which ends with this call while the
    // sink still reads.
    buffer_->setData(
        QByteArray(next.sound.samples.data(), static_cast<qsizetype>(next.sound.samples.size())));
    buffer_->open(QIODevice::ReadOnly);
    sink_ = new QAudioSink(device, format, this);
    connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
      if (state == QAudio::IdleState) {
        // All of the sound has been handed to the device, which still holds its buffer's
        // worth: stopping now would cut the end off.
        const qint64 per_second = sink_->format().bytesForDuration(1000000);
        // Milliseconds to empty the buffer, plus 30: 9600 bytes at 96000 bytes a second give 100 +
        // 30 = 130.
        const int drain =
            per_second > 0 ? static_cast<int>(sink_->bufferSize() * 1000 / per_second) + 30 : 0;
        QTimer::singleShot(drain, this, [this, sink = sink_] {
          // The sink may have been silenced or replaced while the timer ran; a late timer must not
          // cut off the sound that followed.
          if (sink_ == sink) playNext();
        });
      } else if (state == QAudio::StoppedState && sink_ && sink_->error() != QAudio::NoError) {
        fail("the audio output failed (error " + std::to_string(sink_->error()) + ")");
        playNext();
      }
    });
    sink_->start(buffer_);
    if (!was_playing) emit voiceStarted();
    return;
  }
  levels_.clear();
  ghost_path_.clear();
  if (was_playing) emit voiceEnded();
}

}  // namespace ostrelle
