#pragma once
// A request's stop button: any thread may pull it, and the transfer it was given to ends
// at once instead of reading on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ostrelle::chat {

class StopSignal {
 public:
  // Stops the request; later calls do nothing. Wakes a transfer waiting for its connection
  // and every waitFor().
  void stop();
  bool stopped() const;
  // Waits at most `duration`; true when the signal was pulled before or during the wait.
  bool waitFor(std::chrono::milliseconds duration) const;
  // `wake` runs (on the stopping thread) when stop() is called while it is set; an empty
  // function unsets it. Setting and unsetting never overlap a running `wake`.
  void setWaker(std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
  std::function<void()> wake_;
};

}  // namespace ostrelle::chat
