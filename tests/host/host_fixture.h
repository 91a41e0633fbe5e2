#pragma once
// Shared parts of the host tests: a recording front end (no widgets), a resource folder
// built in a temporary folder, and access to the real credential store.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversation/talk_display.h"
#include "host/base_ware.h"
#include "stores/credential_store.h"
#include "test_support.h"

namespace ostrelle::test {

// A main-thread queue whose calls wait until the test runs them. Any thread may post.
class PostedCalls : public MainThreadQueue {
 public:
  void post(std::function<void()> call) override;
  // Waits (at most 30 s) until a call has been posted, then runs every posted call on the
  // calling thread. False when none came.
  bool runPosted();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<std::function<void()>> calls_;
};

// What the host asked of the front end, in order. Any thread may add to it.
class Recorder {
 public:
  void add(std::string event);
  std::vector<std::string> events() const;
  std::vector<ChatMessage> chats() const;
  void addChat(const ChatMessage& message, ExchangeDone done = {},
               const std::string& event = "talk.chatBackground_");
  // What the host gave to hear how the chat-th exchange ended (empty when nothing).
  ExchangeDone done(std::size_t chat) const;
  // Waits (at most 30 s, as a guard against a hang) until `done` holds.
  bool waitUntil(const std::function<bool(const Recorder&)>& done) const;
  void notify() { changed_.notify_all(); }
  // The main-thread queue of the recording front end: calls wait until runPosted().
  std::shared_ptr<MainThreadQueue> queue();
  // Runs what was posted to that queue here, on the test's thread, which stands for the
  // main thread (PostedCalls::runPosted).
  bool runPosted();

  std::atomic<bool> balloon_closed{false};
  std::atomic<bool> entry_closed{true};
  std::atomic<int> balloon_reads{0};
  std::atomic<bool> fail_flags{false};  // balloonClosed() throws
  std::atomic<bool> failed{false};
  std::atomic<std::chrono::milliseconds> typing_pause{std::chrono::milliseconds(-1)};

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<ChatMessage> chats_;
  std::vector<ExchangeDone> dones_;
  std::shared_ptr<PostedCalls> queue_ = std::make_shared<PostedCalls>();
};

// A front end whose run() boots the ghost of the host it was given with launchWith(), as
// the application delegate does, and returns.
class RecordingFrontEnd : public FrontEnd {
 public:
  explicit RecordingFrontEnd(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
  // The host that run() boots; the front end is made before its host.
  void launchWith(BaseWare* host) { host_ = host; }
  std::unique_ptr<ImageWindowControl> createImageWindowController(HostActions& host) override;
  std::unique_ptr<TalkWindowControl> createTalkWindowController(HostActions& host,
                                                                ExchangeHost& exchanges) override;
  std::unique_ptr<ApiKeyControl> createApiKeyController(HostActions& host) override;
  int run() override;
  void quit() override;
  void showError(const std::string& message) override;
  std::shared_ptr<MainThreadQueue> mainThreadQueue() override { return recorder_->queue(); }

 private:
  std::shared_ptr<Recorder> recorder_;
  BaseWare* host_ = nullptr;
};

// A host on a recording front end, ready to boot.
std::unique_ptr<BaseWare> makeRecordedHost(std::shared_ptr<Recorder> recorder,
                                           std::unique_ptr<CredentialStore> credentials,
                                           AppFolders folders);

// The content of a chat message.
std::string content(const ChatMessage& message);

// Writes a resource folder with built-in ghosts `tovani` (4 surfaces) and `k-poro`
// (7 surfaces) and the sample ghost (6 surfaces), with short persona prompts.
void writeResources(const std::filesystem::path& resources);

// True when the real Secret Service can be used. Inside the test services it must be;
// elsewhere the tests that need it are skipped.
bool secretServiceReady();

// A credential store service name of its own for the running test.
std::string testService();

}  // namespace ostrelle::test
