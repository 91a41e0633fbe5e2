#pragma once
// What the host asks of the desktop front end. The Qt front end implements it; host tests
// use a recording one, so the host builds and runs without windows. The windows reach back
// into the host only through HostActions (host_actions.h).

#include <chrono>
#include <memory>
#include <string>

#include "chat/chat_message.h"
#include "conversation/exchange_outcome.h"
#include "conversation/talk_display.h"
#include "stores/settings.h"

namespace ostrelle {

class ExchangeHost;
class HostActions;

// The character window.
class ImageWindowControl {
 public:
  virtual ~ImageWindowControl() = default;
  virtual void show() = 0;
  virtual void setSurfaceId_(int surface_id) = 0;
  // Shows the character as `settings` say (scale, opacity, click-through).
  virtual void applySettings(const Settings& /*settings*/) {}
};

// The talk balloon with its talk entry, and the exchange.
class TalkWindowControl {
 public:
  virtual ~TalkWindowControl() = default;
  // Starts one exchange on a thread of its own and returns at once; `done` (may be empty)
  // hears how it ended.
  virtual void chatBackground_(EventMessage message, ExchangeDone done = {}) = 0;
  // Ends the running exchange, if any, with nothing more of it shown, then starts `message`
  // (a ghost switch's greeting) as soon as it has ended.
  virtual void chatAfterEnding(EventMessage message, ExchangeDone done = {}) = 0;
  // True while an exchange runs. Any thread.
  virtual bool isTalking() const = 0;
  // The pause after each character typed once the stream has ended.
  virtual void setTypingPause(std::chrono::milliseconds pause) = 0;
  // Whether what has arrived shows at once when the stream ends.
  virtual void setRestAtOnce(bool /*at_once*/) {}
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
  // Each builds its window(s) hidden. Called in this order by the start sequence. `host`
  // outlives the controllers; `exchanges` is what the balloon's exchanges read and write.
  virtual std::unique_ptr<ImageWindowControl> createImageWindowController(HostActions& host) = 0;
  virtual std::unique_ptr<TalkWindowControl> createTalkWindowController(
      HostActions& host, ExchangeHost& exchanges) = 0;
  virtual std::unique_ptr<ApiKeyControl> createApiKeyController(HostActions& host) = 0;
  // Runs the event loop on this (the main) thread. Once it has started, the launch step the
  // front end was made with runs (the application delegate installs the menu and boots the
  // ghost). Returns the exit code when the application ends.
  virtual int run() = 0;
  // Ends the event loop; run() returns.
  virtual void quit() = 0;
  // Tells the user of a failure after the event loop has started (a message box).
  virtual void showError(const std::string& message) = 0;
  // Runs calls posted from any thread on the main thread, in order. Shared, because a
  // worker that posts may outlive the host.
  virtual std::shared_ptr<MainThreadQueue> mainThreadQueue() = 0;
};

}  // namespace ostrelle
