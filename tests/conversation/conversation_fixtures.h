#pragma once
// Small real parts for exchange tests: an in-memory host with test ghosts, a main-thread
// queue whose calls the test runs, a display that writes down what it is asked to show,
// and a chat service that answers with scripted chunks.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conversation/talk_exchange.h"
#include "test_support.h"

namespace ostrelle::test {

class TestGhost : public Ghost {
 public:
  TestGhost(std::string name, FaceSymbols faces)
      : Ghost(name, "/ghosts/" + name, std::move(faces)) {}
  ChatMessage Base() const override { return ChatMessage::user("persona of " + name()); }
};

class MemoryHost : public ExchangeHost {
 public:
  std::shared_ptr<const Ghost> currentGhost() const override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  MessageList loadMessages(const Ghost& ghost) const override {
    std::lock_guard lock(mutex_);
    if (fail_loads_) throw MessagesUnreadable("messages.json is not JSON");
    const auto found = logs_.find(ghost.path());
    return found == logs_.end() ? MessageList{} : found->second;
  }
  std::uint64_t conversationOf(const Ghost& ghost) const override {
    std::lock_guard lock(mutex_);
    const auto found = conversations_.find(ghost.path());
    return found == conversations_.end() ? 0 : found->second;
  }
  bool saveMessages(const Ghost& ghost, const MessageList& messages,
                    std::uint64_t conversation) const override {
    std::lock_guard lock(mutex_);
    if (fail_saves_) throw std::runtime_error("disk full");
    const auto found = conversations_.find(ghost.path());
    if (conversation != (found == conversations_.end() ? 0 : found->second)) return false;
    logs_[ghost.path()] = messages;
    ++saves_;
    return true;
  }
  void recordSaid(const Ghost&, const MessageList& said) const override {
    std::lock_guard lock(mutex_);
    recorded_.insert(recorded_.end(), said.begin(), said.end());
  }
  void messagesLeaving(const Ghost&, const MessageList& left) const override {
    std::lock_guard lock(mutex_);
    left_.insert(left_.end(), left.begin(), left.end());
  }
  // Everything recordSaid and messagesLeaving were given, in order; taking it clears it.
  MessageList takeRecorded() {
    std::lock_guard lock(mutex_);
    return std::exchange(recorded_, {});
  }
  MessageList takeLeft() {
    std::lock_guard lock(mutex_);
    return std::exchange(left_, {});
  }

  std::string requestMemory(const Ghost&) const override {
    std::lock_guard lock(mutex_);
    return memory_;
  }
  void conversationSaved(const Ghost&, const MessageList& saved,
                         const MessageList& dropped) const override {
    std::lock_guard lock(mutex_);
    saved_.push_back({saved, dropped});
  }
  void setMemory(std::string memory) {
    std::lock_guard lock(mutex_);
    memory_ = std::move(memory);
  }
  // What conversationSaved heard, in order: the log saved and the messages dropped.
  std::vector<std::pair<MessageList, MessageList>> savedCalls() const {
    std::lock_guard lock(mutex_);
    return saved_;
  }

  void setCurrent(std::shared_ptr<const Ghost> ghost) {
    std::lock_guard lock(mutex_);
    current_ = std::move(ghost);
  }
  void setLog(const Ghost& ghost, MessageList messages) {
    std::lock_guard lock(mutex_);
    logs_[ghost.path()] = std::move(messages);
  }
  // Starts the ghost's log afresh, as a boot or a switch does.
  void restartLog(const Ghost& ghost, MessageList messages) {
    std::lock_guard lock(mutex_);
    logs_[ghost.path()] = std::move(messages);
    ++conversations_[ghost.path()];
  }
  std::optional<MessageList> log(const Ghost& ghost) const {
    std::lock_guard lock(mutex_);
    const auto found = logs_.find(ghost.path());
    if (found == logs_.end()) return std::nullopt;
    return found->second;
  }
  int saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
  }
  void failSaves() {
    std::lock_guard lock(mutex_);
    fail_saves_ = true;
  }
  void failLoads() {
    std::lock_guard lock(mutex_);
    fail_loads_ = true;
  }
  // What a broken log throws.
  struct MessagesUnreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Ghost> current_;
  mutable std::map<std::string, MessageList> logs_;
  mutable int saves_ = 0;
  std::map<std::string, std::uint64_t> conversations_;
  mutable MessageList recorded_;
  mutable MessageList left_;
  std::string memory_;
  mutable std::vector<std::pair<MessageList, MessageList>> saved_;
  bool fail_saves_ = false;
  bool fail_loads_ = false;
};

// Keeps posted calls until the test runs them, in order, as the main thread would.
class HeldQueue : public MainThreadQueue {
 public:
  void post(std::function<void()> call) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  void runAll() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

// Writes each call down: "label:<text>", "front", "surface:<id>", "thinking:on|off",
// "line sent".
class RecordingDisplay : public TalkDisplay {
 public:
  void updateTalkLabel_(const std::string& text) override { calls.push_back("label:" + text); }
  void showInFront() override { calls.push_back("front"); }
  void setSurfaceId_(int surface_id) override {
    calls.push_back("surface:" + std::to_string(surface_id));
  }
  void setThinking(bool thinking) override {
    calls.push_back(thinking ? "thinking:on" : "thinking:off");
  }
  void waitingLineSent() override { calls.push_back("line sent"); }
  std::vector<std::string> calls;
};

// A chunk of a streamed completion carrying `content`.
inline std::string contentChunk(const std::string& content) {
  return nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}.dump();
}

// A reply stream of given chunks, which can fail after them.
class ScriptedStream : public chat::ReplyStream {
 public:
  explicit ScriptedStream(std::vector<std::string> chunks, std::string failure = {})
      : chunks_(chunks.begin(), chunks.end()), failure_(std::move(failure)) {}
  ~ScriptedStream() override {
    if (on_destroy) on_destroy();
  }
  std::function<void()> on_destroy;
  std::optional<std::string> nextChunk() override {
    if (!chunks_.empty()) {
      std::string chunk = std::move(chunks_.front());
      chunks_.pop_front();
      return chunk;
    }
    if (!failure_.empty()) throw chat::StreamError(failure_);
    return std::nullopt;
  }

 private:
  std::deque<std::string> chunks_;
  std::string failure_;
};

// A reply stream that gives its chunks and then waits, as a service still typing would,
// until the request is stopped (then it ends, as the real client's stream does).
class StoppableStream : public chat::ReplyStream {
 public:
  StoppableStream(std::vector<std::string> contents, std::shared_ptr<chat::StopSignal> stop)
      : contents_(contents.begin(), contents.end()), stop_(std::move(stop)) {}
  std::optional<std::string> nextChunk() override {
    if (stop_ && stop_->stopped()) return std::nullopt;
    if (!contents_.empty()) {
      std::string content = std::move(contents_.front());
      contents_.pop_front();
      return contentChunk(content);
    }
    // A guard against a hang, not a measure: a test that never stops fails on its own.
    if (!stop_ || !stop_->waitFor(std::chrono::seconds(20)))
      throw chat::StreamError("the test never stopped the stream");
    return std::nullopt;
  }

 private:
  std::deque<std::string> contents_;
  std::shared_ptr<chat::StopSignal> stop_;
};

// A reply stream whose chunks the test hands in one by one, then ends (or breaks off).
class FedStream : public chat::ReplyStream {
 public:
  struct Feed {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> contents;
    bool ended = false;
    void give(std::string content) {
      std::lock_guard lock(mutex);
      contents.push_back(std::move(content));
      changed.notify_all();
    }
    void end() {
      std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
    }
  };
  explicit FedStream(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
  std::optional<std::string> nextChunk() override {
    std::unique_lock lock(feed_->mutex);
    // A guard against a hang, not a measure.
    if (!feed_->changed.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return !feed_->contents.empty() || feed_->ended; }))
      throw chat::StreamError("the test fed nothing more");
    if (feed_->contents.empty()) return std::nullopt;
    std::string content = std::move(feed_->contents.front());
    feed_->contents.pop_front();
    return contentChunk(content);
  }

 private:
  std::shared_ptr<Feed> feed_;
};

inline chat::RequestResult scriptedReply(const std::vector<std::string>& contents,
                                         std::string failure = {}) {
  std::vector<std::string> chunks;
  for (const auto& content : contents) chunks.push_back(contentChunk(content));
  return std::make_unique<ScriptedStream>(std::move(chunks), std::move(failure));
}

// Counts each message as the number of bytes of its content, so that tests can set counts
// exactly; answers every request with `reply()`. Can hold requests until released.
class ScriptedService : public chat::ChatService {
 public:
  // How the following requests are answered. Safe while an exchange runs: a request takes
  // the answer that was set when it came.
  void setReply(std::function<chat::RequestResult()> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  // The stop signal of the latest request.
  std::shared_ptr<chat::StopSignal> lastStop() {
    std::lock_guard lock(mutex_);
    return last_stop_;
  }
  std::function<int(const MessageList&)> count = [](const MessageList& messages) {
    int total = 0;
    for (const auto& message : messages)
      if (const auto* content = message.find("content")) total += static_cast<int>(content->size());
    return total;
  };

  chat::RequestResult talkStream(const MessageList& messages,
                                 std::shared_ptr<chat::StopSignal> stop) override {
    std::unique_lock lock(mutex_);
    requests_.push_back(messages);
    last_stop_ = std::move(stop);
    changed_.notify_all();
    if (hold_) changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !hold_; });
    const std::function<chat::RequestResult()> reply = reply_;
    lock.unlock();
    return reply();
  }
  int num_tokens_from_messages(const MessageList& messages) override { return count(messages); }

  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Waits (with a generous limit, so a failed test can't hang) for the n-th request.
  bool waitForRequests(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= n; });
  }
  std::vector<MessageList> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MessageList> requests_;
  std::shared_ptr<chat::StopSignal> last_stop_;
  bool hold_ = false;
  std::function<chat::RequestResult()> reply_ = [] { return scriptedReply({"はい"}); };
};

}  // namespace ostrelle::test
