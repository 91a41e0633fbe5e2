// The speech back end that runs a synthesizer program of the user's.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>

#include "voice/speech_backend.h"

namespace ostrelle::voice {
namespace {

using Clock = std::chrono::steady_clock;

// Most sound one sentence may give; a program that writes more is stopped.
constexpr qint64 kMaxSoundBytes = 64 << 20;

// Cuts down to whole tenths and leaves out a zero tenth: 20000 ms gives "20 s", 1250 ms gives 12
// tenths and so "1.2 s".
std::string seconds(std::chrono::milliseconds duration) {
  const auto tenths = duration.count() / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
         " s";
}

// Keeps nothing but its options between calls: each synthesize runs a process of its own, fed and
// drained on the calling thread, which blocks until the program ends or is killed.
class CommandSpeech : public SpeechBackend {
 public:
  explicit CommandSpeech(CommandOptions options) : options_(std::move(options)) {}

  WavSound synthesize(const std::string& text, const std::string& voice,
                      const std::shared_ptr<chat::StopSignal>& stop) override {
    const QStringList words = QProcess::splitCommand(QString::fromStdString(options_.command));
    // A blank command splits into no words, and words.front() below needs at least one.
    if (words.isEmpty()) throw SpeechError("no speech command is set");
    QProcess process;
    // Starts from the system environment because the one set here replaces the inherited one:
    // without it the program would lose PATH and the rest.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OSTRELLE_VOICE"), QString::fromStdString(voice));
    process.setProcessEnvironment(environment);
    process.setProgram(words.front());
    process.setArguments(words.mid(1));
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(5000))
      throw SpeechError("speech command " + words.front().toStdString() +
                        " could not start: " + process.errorString().toStdString());
    process.write(text.data(), static_cast<qint64>(text.size()));
    // The channel closes once the text is written. A program that reads its input to the end would
    // otherwise wait until the deadline.
    process.closeWriteChannel();

    const auto deadline = Clock::now() + options_.timeout;
    QByteArray sound;
    for (;;) {
      // Waits in slices of 50 ms so that a stop, the deadline and the size limit are looked at
      // between them. It returns false for a process that has already ended too, hence the check
      // of the state below.
      const bool finished = process.waitForFinished(50);
      sound += process.readAllStandardOutput();
      if (finished || process.state() == QProcess::NotRunning) break;
      std::string failure;
      if (stop && stop->stopped()) failure = "stopped";
      if (Clock::now() >= deadline)
        failure = "speech command " + words.front().toStdString() + " did not finish within " +
                  seconds(options_.timeout);
      if (sound.size() > kMaxSoundBytes)
        failure = "speech command " + words.front().toStdString() + " wrote too much";
      if (!failure.empty()) {
        process.kill();
        process.waitForFinished(1000);
        throw SpeechError(failure);
      }
    }
    sound += process.readAllStandardOutput();
    // A crash or a non-zero exit code fails the sentence even when sound was written; the first
    // 200 characters of standard error go into the message.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      QString said = QString::fromUtf8(process.readAllStandardError()).trimmed().left(200);
      throw SpeechError("speech command " + words.front().toStdString() + " failed (exit " +
                        std::to_string(process.exitCode()) + ")" +
                        (said.isEmpty() ? "" : ": " + said.toStdString()));
    }
    try {
      return parseWav(std::string_view(sound.constData(), static_cast<std::size_t>(sound.size())));
    } catch (const SoundFormatError& failure) {
      throw SpeechError("speech command " + words.front().toStdString() + " wrote " +
                        failure.what());
    }
  }

 private:
  CommandOptions options_;
};

}  // namespace

std::unique_ptr<SpeechBackend> makeCommandSpeech(CommandOptions options) {
  return std::make_unique<CommandSpeech>(std::move(options));
}

}  // namespace ostrelle::voice
