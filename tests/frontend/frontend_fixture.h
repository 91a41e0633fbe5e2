#pragma once
// Shared parts of the widget tests: a host started on temporary folders with the Qt front
// end, an in-memory credential store, a scripted chat service and a hand on the clock.

#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat.h"
#include "conversation_fixtures.h"
#include "frontend/api_key_controller.h"
#include "frontend/image_window_controller.h"
#include "frontend/qt_front_end.h"
#include "frontend/talk_window_controller.h"
#include "host/base_ware.h"
#include "memory_credential_store.h"
#include "stores/credential_store.h"
#include "test_support.h"

class QWidget;

// Readable geometry in failure messages.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <ostream>
inline std::ostream& operator<<(std::ostream& out, const QRect& r) {
  return out << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height()
             << ")";
}
inline std::ostream& operator<<(std::ostream& out, const QPoint& p) {
  return out << "QPoint(" << p.x() << ", " << p.y() << ")";
}
inline std::ostream& operator<<(std::ostream& out, const QSize& s) {
  return out << "QSize(" << s.width() << " x " << s.height() << ")";
}

namespace ostrelle::test {

// The exchange tests' scripted service with a reply given as text, streamed back two
// characters (code points) per chunk; every message counts as 10 tokens. One for the whole
// test program: exchange threads may outlive a test.
class ScriptedChatService : public ScriptedService {
 public:
  static ScriptedChatService& instance();
  using ScriptedService::setReply;
  void setReply(const std::string& reply);
  void clear() { clearRequests(); }

 private:
  ScriptedChatService();
};

// The Qt front end, with message boxes recorded instead of shown and an event loop that
// only runs the application delegate's launch step.
class TestFrontEnd : public QtFrontEnd {
 public:
  explicit TestFrontEnd(std::shared_ptr<std::vector<std::string>> errors)
      : QtFrontEnd({}, &ScriptedChatService::instance()), errors_(std::move(errors)) {}
  // The host whose application delegate run() starts; the front end is made before it.
  void launchWith(BaseWare* host) { host_ = host; }
  std::unique_ptr<TalkWindowController> newTalkWindowController(HostActions& host,
                                                                ExchangeHost& exchanges) override;
  int run() override;
  void showError(const std::string& message) override { errors_->push_back(message); }
  // Counted instead of ending the event loop the tests run in.
  void quit() override { ++quits; }
  int quits = 0;

 private:
  std::shared_ptr<std::vector<std::string>> errors_;
  BaseWare* host_ = nullptr;
};

// The real balloon controller, counting the exchanges asked for.
class CountingTalkWindowController : public TalkWindowController {
 public:
  using TalkWindowController::TalkWindowController;
  void chatBackground_(EventMessage message, ExchangeDone done) override {
    ++calls;
    TalkWindowController::chatBackground_(std::move(message), std::move(done));
  }
  void chatAfterEnding(EventMessage message, ExchangeDone done) override {
    ++calls;
    TalkWindowController::chatAfterEnding(std::move(message), std::move(done));
  }
  std::atomic<int> calls{0};
};

// Writes a PNG of `size` pixels filled with `color` (#rrggbb) in a transparent frame.
void writePicture(const std::filesystem::path& path, const char* color, int size = 40);

// A resource folder with the built-in ghosts tovani (4 surfaces) and k-poro (2) and the
// sample ghost (2), each surface a picture of its own colour.
void writeResources(const std::filesystem::path& resources);

// A host booted on temporary folders with the Qt front end. With `key`, the ghost boots
// (the character shows and the boot exchange runs); without, the API key dialog shows.
class FrontEndHost {
 public:
  // With a key, returns once the boot greeting has been shown.
  explicit FrontEndHost(std::optional<std::string> key = "sk-test",
                        const std::function<void(const std::filesystem::path&)>& adjust = {});
  ~FrontEndHost();

  BaseWare& host() { return *host_; }
  ImageWindowController& image();
  CountingTalkWindowController& talk();
  ApiKeyController& apiKey();
  MemoryCredentialStore::State& credentials() { return *credentials_; }
  const std::vector<std::string>& errors() const { return *errors_; }
  const std::filesystem::path& resources() const { return resources_; }
  const std::filesystem::path& savedir() const { return savedir_; }

  // Runs the event loop until the chat service has had `requests` requests in all, no
  // exchange runs and every posted call has run.
  void settle(size_t requests);

 private:
  TempDir dir_;
  std::filesystem::path resources_;
  std::filesystem::path savedir_;
  std::shared_ptr<MemoryCredentialStore::State> credentials_;
  std::shared_ptr<std::vector<std::string>> errors_;
  std::unique_ptr<BaseWare> host_;
};

// Runs the event loop until `done` holds; false when it still does not after 20 s (a guard
// against a hang, not a measure).
bool processEventsUntil(const std::function<bool()>& done);

// Replaces the platform clock for the life of the object.
class FakeClock {
 public:
  FakeClock();
  ~FakeClock();
  void set(double seconds) { *now_ = seconds; }

 private:
  std::shared_ptr<std::atomic<double>> now_;
};

// Types `text` into `widget` one character at a time, as key presses carrying the text.
void typeText(QWidget* widget, const QString& text);

// The text of a message's `content`.
std::string content(const ChatMessage& message);

}  // namespace ostrelle::test
