#pragma once
// What the reply presentation shows, and how its calls reach the main thread.

#include <functional>
#include <string>

namespace ostrelle {

// The window side of a reply: implemented by the front end, called on the main thread only.
class TalkDisplay {
 public:
  virtual ~TalkDisplay() = default;
  // The balloon shows `text` (the whole reply shown so far), opens and scrolls to its end.
  virtual void updateTalkLabel_(const std::string& text) = 0;
  // The balloon comes in front of other windows without taking the focus.
  virtual void showInFront() = 0;
  // The character window shows this surface of the current shell.
  virtual void setSurfaceId_(int surface_id) = 0;
  // The balloon shows, or stops showing, that the ghost is thinking (no reply has come yet).
  // A text update also ends it.
  virtual void setThinking(bool thinking) = 0;
  // The line that waited for the running exchange has been sent (the talk entry may close).
  virtual void waitingLineSent() = 0;
  // Shows a failure's text, which begins with its heading: the balloon keeps its start in
  // view instead of its end.
  virtual void showFailureText(const std::string& text) { updateTalkLabel_(text); }
  // The reply shown is complete (or was stopped): screen readers may announce it.
  virtual void replyFinished(const std::string& /*text*/) {}
};

// One ordered queue of calls to run on the main thread. post() never waits.
class MainThreadQueue {
 public:
  virtual ~MainThreadQueue() = default;
  virtual void post(std::function<void()> call) = 0;
};

}  // namespace ostrelle
