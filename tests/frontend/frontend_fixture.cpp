/*
 * Runs a real host inside a test: temporary folders, a credential store in memory, one chat
 * service shared by the whole program, and an event loop that the tests turn by hand. FrontEndHost
 * writes the resources, empties the service's request list, links the front end to the host and
 * boots it. A test then triggers something and calls settle(), which turns the loop until the
 * exchange has ended, because calls posted by an exchange run only while events are processed.
 */
#include "frontend_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>

#include "app/app_delegate.h"
#include "frontend/platform.h"
#include "resource_folder.h"

namespace ostrelle::test {

ScriptedChatService& ScriptedChatService::instance() {
  static auto* service = new ScriptedChatService;  // outlives every exchange thread
  return *service;
}

ScriptedChatService::ScriptedChatService() {
  // Only the number of messages matters, not their length: three messages count as 30.
  count = [](const MessageList& messages) { return static_cast<int>(messages.size()) * 10; };
  setReply("こんにちは");
}

void ScriptedChatService::setReply(const std::string& reply) {
  // The closure owns the chunks, so each call of it starts the reply again from the first one.
  // "こんにちは" is cut into こん, にち and は.
  setReply([chunks = test::chunkCodePoints(reply, 2)] { return scriptedReply(chunks); });
}

std::unique_ptr<TalkWindowController> TestFrontEnd::newTalkWindowController(
    HostActions& host, ExchangeHost& exchanges) {
  return std::make_unique<CountingTalkWindowController>(host, exchanges, surfaceSetter(),
                                                        &ScriptedChatService::instance());
}

int TestFrontEnd::run() {
  installTray();
  AppDelegate delegate;
  // launchWith() must have been called before, since host_ starts as null and is dereferenced
  // here. Returning right after the launch step leaves the event loop to the tests.
  delegate.initWithBaseware_(*host_);
  delegate.applicationDidFinishLaunching_();
  return 0;
}

void writePicture(const std::filesystem::path& path, const char* color, int size) {
  std::filesystem::create_directories(path.parent_path());
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // At size 40 the square covers 20 by 20 pixels from (10, 10), which leaves a transparent margin
  // of 10 on each side.
  painter.fillRect(size / 4, size / 4, size / 2, size / 2, QColor(color));
  painter.end();
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
}

void writeResources(const std::filesystem::path& resources) {
  static const char* colors[] = {"#ff0000", "#00ff00", "#0000ff", "#ffff00"};
  writeResourceFolder(
      resources,
      {{"ghosts/tovani", "ghost_info.yaml", "トヴァニ", 4},
       {"ghosts/k-poro", "ghost_info.yaml", "ぽろん", 2},
       {"ghosts_ext/sample", "ghost.yaml", "ミント", 2}},
      [](const std::filesystem::path& file, int surface) { writePicture(file, colors[surface]); });
}

FrontEndHost::FrontEndHost(std::optional<std::string> key,
                           const std::function<void(const std::filesystem::path&)>& adjust)
    : resources_(dir_.path() / "resources"),
      savedir_(dir_.path() / "save"),
      credentials_(std::make_shared<MemoryCredentialStore::State>()),
      errors_(std::make_shared<std::vector<std::string>>()) {
  writeResources(resources_);
  // Runs when the files exist but the host does not, so a test can damage a picture that the boot
  // will load.
  if (adjust) adjust(resources_);
  credentials_->key = std::move(key);
  // The service still holds the requests of earlier tests; with those counted, settle(1) could
  // return before the boot request is made.
  ScriptedChatService::instance().clear();
  auto front_end = std::make_unique<TestFrontEnd>(errors_);
  TestFrontEnd* launcher = front_end.get();
  host_ = std::make_unique<BaseWare>(std::move(front_end),
                                     std::make_unique<MemoryCredentialStore>(credentials_),
                                     AppFolders{resources_, savedir_});
  launcher->launchWith(host_.get());
  // No waiting in the balloon and no typing pause: the tests follow the order of things.
  // (Set before the boot exchange can start: it starts in the event loop's launch step.)
  host_->boot();
  talk().delay = 0;
  talk().setTypingPause(std::chrono::milliseconds(0));
  // Without a booted ghost no boot request comes, and settling would wait out the guard and fail.
  if (host_->ghost_booted()) settle(1);
}

FrontEndHost::~FrontEndHost() {
  // The members are destroyed after this body, host_ first, so the exchange must end and its
  // posted calls must run while their targets still exist.
  EXPECT_TRUE(processEventsUntil([&] { return !talk().talking.load(); }));
  QCoreApplication::processEvents();
}

ImageWindowController& FrontEndHost::image() {
  return dynamic_cast<ImageWindowController&>(host_->imageWindowController());
}

CountingTalkWindowController& FrontEndHost::talk() {
  return dynamic_cast<CountingTalkWindowController&>(host_->talkWindowController());
}

ApiKeyController& FrontEndHost::apiKey() {
  return dynamic_cast<ApiKeyController&>(host_->apiKeyController());
}

void FrontEndHost::settle(size_t requests) {
  // An exchange sets `talking` before its request, and clears it after its last post.
  EXPECT_TRUE(processEventsUntil([&] {
    // The count is the total since clear(), not the number of new requests: after the boot
    // exchange, a test that causes one more passes 2.
    return ScriptedChatService::instance().requests().size() >= requests && !talk().talking.load();
  })) << "waiting for "
      << requests << " chat requests";
  QCoreApplication::processEvents();
}

bool processEventsUntil(const std::function<bool()>& done) {
  QDeadlineTimer guard(20000);
  while (!done()) {
    if (guard.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

FakeClock::FakeClock() : now_(std::make_shared<std::atomic<double>>(1000.0)) {
  platform::setClockForTesting([now = now_] { return now->load(); });
}

FakeClock::~FakeClock() {
  platform::setClockForTesting({});
}

void typeText(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &release);
  }
}

std::string content(const ChatMessage& message) {
  const std::string* text = message.find("content");
  return text ? *text : std::string();
}

}  // namespace ostrelle::test
