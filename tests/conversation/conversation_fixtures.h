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
#include <vector>

#include "conversation/talk_exchange.h"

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
    const auto found = logs_.find(ghost.path());
    return found == logs_.end() ? MessageList{} : found->second;
  }
  void saveMessages(const Ghost& ghost, const MessageList& messages) const override {
    std::lock_guard lock(mutex_);
    if (fail_saves_) throw std::runtime_error("disk full");
    logs_[ghost.path()] = messages;
    ++saves_;
  }

  void setCurrent(std::shared_ptr<const Ghost> ghost) {
    std::lock_guard lock(mutex_);
    current_ = std::move(ghost);
  }
  void setLog(const Ghost& ghost, MessageList messages) {
    std::lock_guard lock(mutex_);
    logs_[ghost.path()] = std::move(messages);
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

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Ghost> current_;
  mutable std::map<std::string, MessageList> logs_;
  mutable int saves_ = 0;
  bool fail_saves_ = false;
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

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

// Writes each call down: "label:<text>", "front", "surface:<id>".
class RecordingDisplay : public TalkDisplay {
 public:
  void updateTalkLabel_(const std::string& text) override { calls.push_back("label:" + text); }
  void showInFront() override { calls.push_back("front"); }
  void setSurfaceId_(int surface_id) override {
    calls.push_back("surface:" + std::to_string(surface_id));
  }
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
  std::function<chat::RequestResult()> reply = [] { return scriptedReply({"はい"}); };
  std::function<int(const MessageList&)> count = [](const MessageList& messages) {
    int total = 0;
    for (const auto& message : messages)
      if (const auto* content = message.find("content")) total += static_cast<int>(content->size());
    return total;
  };

  chat::RequestResult talkStream(const MessageList& messages) override {
    std::unique_lock lock(mutex_);
    requests_.push_back(messages);
    changed_.notify_all();
    if (hold_) changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !hold_; });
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MessageList> requests_;
  bool hold_ = false;
};

// Polls `done` until it holds or a generous limit has passed; no timing is asserted.
inline bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace ostrelle::test
