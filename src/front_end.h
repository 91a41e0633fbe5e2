#pragma once
// What the host asks of the desktop front end. The Qt front end implements it; host tests
// use a recording one, so the host builds and runs without windows.

#include <memory>
#include <string>

#include "chat_message.h"

namespace ostrelle {

class BaseWare;

// The character window.
class ImageWindowControl {
 public:
  virtual ~ImageWindowControl() = default;
  virtual void show() = 0;
  virtual void setSurfaceId_(int surface_id) = 0;
};

// The talk balloon with its talk entry, and the exchange.
class TalkWindowControl {
 public:
  virtual ~TalkWindowControl() = default;
  // Starts one exchange on a thread of its own and returns at once.
  virtual void chatBackground_(EventMessage message) = 0;
  // True once the user dismissed the balloon, until it is shown again. Any thread.
  virtual bool balloonClosed() const = 0;
  // True while the talk entry is not open. Any thread.
  virtual bool talkEntryClosed() const = 0;
};

// The API key dialog.
class ApiKeyControl {
 public:
  virtual ~ApiKeyControl() = default;
  virtual void show() = 0;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Each builds its window(s) hidden. Called in this order by the start sequence.
  virtual std::unique_ptr<ImageWindowControl> createImageWindowController(BaseWare& host) = 0;
  virtual std::unique_ptr<TalkWindowControl> createTalkWindowController(BaseWare& host) = 0;
  virtual std::unique_ptr<ApiKeyControl> createApiKeyController(BaseWare& host) = 0;
  // Installs the application delegate and runs the event loop on this (the main) thread.
  // When launching has finished the delegate installs the application menu and calls
  // host.ghostBoot(). Returns the exit code when the application ends.
  virtual int run(BaseWare& host) = 0;
  // Tells the user of a failure after the event loop has started (a message box).
  virtual void showError(const std::string& message) = 0;
};

}  // namespace ostrelle
