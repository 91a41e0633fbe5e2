#pragma once
// The sign that the ghost is thinking: shown when the reply's first chunk is slow to come,
// so that a slow service is never mistaken for a program that hangs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrelle {

class ThinkingIndicator {
 public:
  // After `delay`, unless end() came first, calls `show(true)` (on a thread of its own);
  // end() then calls `show(false)`. A `show` that throws is taken as "nothing more to show".
  ThinkingIndicator(std::chrono::milliseconds delay, std::function<void(bool)> show);
  // Ends it.
  ~ThinkingIndicator();
  ThinkingIndicator(const ThinkingIndicator&) = delete;
  ThinkingIndicator& operator=(const ThinkingIndicator&) = delete;

  // The first chunk came (or the request ended): a pending sign is called off, a shown one
  // taken away. Later calls do nothing.
  void end();

 private:
  void call(bool thinking) noexcept;

  std::function<void(bool)> show_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool shown_ = false;
  std::thread timer_;
};

}  // namespace ostrelle
