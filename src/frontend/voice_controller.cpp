#include "frontend/voice_controller.h"

#include <QMetaObject>
#include <QThread>
#include <iostream>

#include "conversation/talk_exchange.h"
#include "frontend/image_window_controller.h"
#include "host/host_actions.h"

namespace ostrelle {
namespace {

// The ghost folder of a shell (<ghost folder>/shell).
std::string ghostFolderOf(const Shell& shell) {
  std::string path = shell.path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// What the balloon's exchanges hold: it reaches the queue only while the controller, which
// owns it, lives (the balloon and the voice go at different moments when the program ends).
class QueueListener : public ReplyListener {
 public:
  explicit QueueListener(std::weak_ptr<voice::SpeechQueue> queue) : queue_(std::move(queue)) {}
  void replyStarted(const std::shared_ptr<const Ghost>& ghost) override {
    if (auto queue = queue_.lock()) queue->replyStarted(ghost);
  }
  void replyText(std::string_view text) override {
    if (auto queue = queue_.lock()) queue->replyText(text);
  }
  void replyEnded(bool complete) override {
    if (auto queue = queue_.lock()) queue->replyEnded(complete);
  }

 private:
  std::weak_ptr<voice::SpeechQueue> queue_;
};

}  // namespace

VoiceController::VoiceController(HostActions& host, ImageWindowController* image,
                                 TalkExchange& talk, std::function<void(const QString&)> tellUser)
    : host_(host), image_(image), talk_(talk), tell_(std::move(tellUser)) {
  queue_ = std::make_shared<voice::SpeechQueue>(player_, [this](const std::string& reason) {
    // On the queue's worker: told on the main thread.
    QMetaObject::invokeMethod(
        this, [this, reason] { tell(reason); }, Qt::QueuedConnection);
  });
  player_.onFailure = [this](const std::string& reason) { tell(reason); };
  talk_.setReplyListener(std::make_shared<QueueListener>(queue_));
  mouth_timer_.setInterval(SoundPlayer::kLoudnessStep);
  connect(&mouth_timer_, &QTimer::timeout, this, [this] { moveMouth(); });
  connect(&player_, &SoundPlayer::voiceStarted, this, [this] {
    mouth_timer_.start();
    moveMouth();
  });
  connect(&player_, &SoundPlayer::voiceEnded, this, [this] {
    mouth_timer_.stop();
    if (image_) image_->showMouth(std::nullopt);
  });
}

VoiceController::~VoiceController() {
  // The windows may be gone already: nothing reaches them from here on.
  QObject::disconnect(&player_, nullptr, this, nullptr);
  image_ = nullptr;
  queue_->stop();
}

void VoiceController::apply(const VoiceSettings& settings) {
  if (!settings.on) {
    queue_->setBackend(nullptr);
    stop();
    return;
  }
  if (settings.engine == VoiceSettings::Engine::Command) {
    queue_->setBackend(voice::makeCommandSpeech({settings.command}));
  } else {
    voice::EndpointOptions options;
    options.model = settings.model;
    options.voice = settings.name;
    queue_->setBackend(voice::makeEndpointSpeech(options));
  }
  problem_.clear();
}

void VoiceController::stop() {
  queue_->stop();  // the player is silenced on its own thread, at once when that is this one
}

void VoiceController::moveMouth() {
  if (!player_.playing()) return;
  const std::shared_ptr<const Shell> shell = host_.currentShell();
  const std::string current = shell ? ghostFolderOf(*shell) : std::string();
  // The voice belongs to a ghost no longer shown: the switch silences it.
  if (current != player_.ghostPath()) {
    stop();
    return;
  }
  showMouthFor(player_.loudness());
}

void VoiceController::showMouthFor(float loudness) {
  if (!image_) return;
  const std::shared_ptr<const Shell> shell = host_.currentShell();
  const std::string current = shell ? ghostFolderOf(*shell) : std::string();
  if (mouth_ghost_ != current) {
    mouths_ = voice::readGhostVoice(current);
    mouth_ghost_ = current;
  }
  const auto open = mouths_.open_mouths.find(image_->faceId());
  if (open == mouths_.open_mouths.end()) return;
  image_->showMouth(loudness >= kOpenMouthLoudness ? std::optional<int>(open->second)
                                                   : std::nullopt);
}

void VoiceController::tell(const std::string& reason) {
  problem_ = QStringLiteral("声を出せませんでした: ") + QString::fromStdString(reason);
  std::cerr << "ostrelle: " << problem_.toStdString() << '\n';
  if (tell_) tell_(problem_);
}

}  // namespace ostrelle
