/*
 * Lets the host run without widgets and shows the tests what it did. The windows made by the
 * recording front end share one Recorder with the test: their calls become events and chats under
 * its lock, and waiting tests are woken. Work posted for the main thread is held in a queue until
 * the test runs it on its own thread. The rest prepares what a host needs: the wiring of host and
 * front end, a resource folder, and a credential store name for the running test.
 */
#include "host_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "resource_folder.h"
#include "stores/credential_store.h"

namespace ostrelle::test {

std::shared_ptr<MainThreadQueue> Recorder::queue() {
  return queue_;
}

bool Recorder::runPosted() {
  return queue_->runPosted();
}

void PostedCalls::post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  posted_.notify_all();
}

// Takes the whole batch under the lock but runs it after unlocking, because a call may itself post
// and the mutex is not recursive. What is posted during the run goes into the emptied list and
// waits for the next runPosted().
bool PostedCalls::runPosted() {
  std::vector<std::function<void()>> calls;
  {
    std::unique_lock lock(mutex_);
    if (!posted_.wait_for(lock, std::chrono::seconds(30), [&] { return !calls_.empty(); }))
      return false;
    calls.swap(calls_);
  }
  for (auto& call : calls) call();
  return true;
}

void Recorder::add(std::string event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Notifying after the lock is released spares the woken thread from blocking on it at once.
  changed_.notify_all();
}

// Message and callback are pushed under one lock and in step, so the same index names both in
// chats() and done(). The index does not fit events(), which also holds other entries.
void Recorder::addChat(const ChatMessage& message, ExchangeDone done, const std::string& event) {
  {
    std::lock_guard lock(mutex_);
    chats_.push_back(message);
    dones_.push_back(std::move(done));
    events_.push_back(event);
  }
  changed_.notify_all();
}

// Returns a copy, so the test can call it without holding the lock, and an empty ExchangeDone when
// that chat has not been recorded.
ExchangeDone Recorder::done(std::size_t chat) const {
  std::lock_guard lock(mutex_);
  return chat < dones_.size() ? dones_[chat] : ExchangeDone{};
}

std::vector<std::string> Recorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<ChatMessage> Recorder::chats() const {
  std::lock_guard lock(mutex_);
  return chats_;
}

// `done` must be called without the lock, since it usually asks events() or chats(), which take it
// themselves. It is checked before the deadline, so it runs at least once, and a missed
// notification costs about 20 ms.
bool Recorder::waitUntil(const std::function<bool(const Recorder&)>& done) const {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // `done` reads under the lock itself, so a notification may come between the check and
  // the wait: the wait is cut into short slices.
  while (!done(*this)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

class Image : public ImageWindowControl {
 public:
  explicit Image(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  void show() override { r_->add("image.show"); }
  void setSurfaceId_(int id) override { r_->add("image.setSurfaceId_ " + std::to_string(id)); }

 private:
  std::shared_ptr<Recorder> r_;
};

class Talk : public TalkWindowControl {
 public:
  explicit Talk(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  void chatBackground_(EventMessage message, ExchangeDone done) override {
    // An absent message is recorded as a default one, so the chat and its callback are still
    // counted.
    r_->addChat(message.value_or(ChatMessage{}), std::move(done));
  }
  void chatAfterEnding(EventMessage message, ExchangeDone done) override {
    r_->addChat(message.value_or(ChatMessage{}), std::move(done), "talk.chatAfterEnding");
  }
  // Kept as a value and not as an event; it starts at -1 ms, which tells a test that no pause was
  // set yet.
  void setTypingPause(std::chrono::milliseconds pause) override { r_->typing_pause = pause; }
  // The host's polling is made visible to waitUntil(): a normal read is counted, while a failing
  // one sets `failed` and wakes the waiters before it throws, and is not counted.
  bool balloonClosed() const override {
    if (r_->fail_flags) {
      r_->failed = true;
      r_->notify();
      throw std::runtime_error("the balloon flag broke");
    }
    ++r_->balloon_reads;
    r_->notify();
    return r_->balloon_closed;
  }
  bool talkEntryClosed() const override { return r_->entry_closed; }
  bool isTalking() const override { return false; }

 private:
  std::shared_ptr<Recorder> r_;
};

class ApiKey : public ApiKeyControl {
 public:
  explicit ApiKey(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  void show() override { r_->add("apiKey.show"); }

 private:
  std::shared_ptr<Recorder> r_;
};

}  // namespace

std::unique_ptr<ImageWindowControl> RecordingFrontEnd::createImageWindowController(HostActions&) {
  recorder_->add("create image");
  return std::make_unique<Image>(recorder_);
}

std::unique_ptr<TalkWindowControl> RecordingFrontEnd::createTalkWindowController(HostActions&,
                                                                                 ExchangeHost&) {
  recorder_->add("create talk");
  return std::make_unique<Talk>(recorder_);
}

std::unique_ptr<ApiKeyControl> RecordingFrontEnd::createApiKeyController(HostActions&) {
  recorder_->add("create apiKey");
  return std::make_unique<ApiKey>(recorder_);
}

// There is no event loop: the ghost boots on the calling thread and run() returns 0. Without
// launchWith() only the event is recorded.
int RecordingFrontEnd::run() {
  recorder_->add("run");
  if (host_) host_->ghostBoot();
  return 0;
}

void RecordingFrontEnd::quit() {
  recorder_->add("quit");
}

std::unique_ptr<BaseWare> makeRecordedHost(std::shared_ptr<Recorder> recorder,
                                           std::unique_ptr<CredentialStore> credentials,
                                           AppFolders folders) {
  auto front_end = std::make_unique<RecordingFrontEnd>(std::move(recorder));
  // The host takes ownership of the front end, yet the front end needs the host's address. The raw
  // pointer is taken before the move empties `front_end`, and stays valid because moving a
  // unique_ptr does not move the object.
  RecordingFrontEnd* launcher = front_end.get();
  auto host =
      std::make_unique<BaseWare>(std::move(front_end), std::move(credentials), std::move(folders));
  launcher->launchWith(host.get());
  return host;
}

void RecordingFrontEnd::showError(const std::string& message) {
  recorder_->add("error " + message);
}

// A message without the entry and one with an empty text both give an empty string.
std::string content(const ChatMessage& message) {
  const std::string* text = message.find("content");
  return text ? *text : std::string();
}

void writeResources(const std::filesystem::path& resources) {
  // The host never decodes a picture: any bytes will do.
  writeResourceFolder(resources,
                      {{"ghosts/tovani", "ghost_info.yaml", "トヴァニ", 4},
                       {"ghosts/k-poro", "ghost_info.yaml", "ぽろん", 7},
                       {"ghosts_ext/sample", "ghost.yaml", "サンプル", 6}},
                      [](const std::filesystem::path& file, int) { writeFile(file, "png"); });
}

// Probes once per process and keeps the answer, so a missing service costs its wait of up to 5
// seconds once. A read that finds no key still counts as ready; only a CredentialStoreError means
// no. With the variable set there is no probe, so a broken service makes tests fail instead of
// being skipped.
bool secretServiceReady() {
  static const bool ready = [] {
    if (std::getenv("OSTRELLE_TEST_DISPLAY")) return true;  // the test services run
    try {
      KeychainCredentialStore("ostrelle-test-probe", "probe", std::chrono::seconds(5)).read();
      return true;
    } catch (const CredentialStoreError&) {
      return false;
    }
  }();
  return ready;
}

// Works only inside a running test, as current_test_info() is null elsewhere. Calls within one
// test agree, so a second store object reaches the same entry, while the process id keeps parallel
// runs apart, as in "ostrelle-test-Suite.Name-4242".
std::string testService() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("ostrelle-test-") + info->test_suite_name() + "." + info->name() + "-" +
         std::to_string(::getpid());
}

}  // namespace ostrelle::test
