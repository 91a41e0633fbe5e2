#pragma once
// The window of the character and of the talk balloon: it can be dragged anywhere, hides
// instead of closing, and (for the balloon, which knows its exchange) hides on a short click
// while no exchange runs; while one runs, the click shows the rest of its reply at once.

#include <QWidget>
#include <atomic>
#include <functional>

#include "frontend/click_rule.h"
#include "frontend/platform.h"

namespace ostrelle {

// What a click on the balloon asks of its exchange: the balloon's controller.
class ReplyClicks {
 public:
  virtual ~ReplyClicks() = default;
  virtual bool isTalking() const = 0;
  // Shows at once what has arrived of the reply being typed.
  virtual void skipReply() = 0;
};

class DraggableWindow : public QWidget {
  Q_OBJECT

 public:
  // A hidden top-level window whose content area is `content_rect` on the screen.
  explicit DraggableWindow(const platform::NSRect& content_rect);

  // Not called: Qt asks no such question; kept so the window says what it allows.
  bool canBecomeKeyWindow() const { return true; }
  // The balloon's: what its clicks act on (the character window has none).
  void setBaseWare_(ReplyClicks* base_ware) { baseWare_ = base_ware; }
  ReplyClicks* baseWare() const { return baseWare_; }

  // Keeps the event, starts the drag, then takes the time.
  void mouseDown_(const QMouseEvent& event);
  // A click while a host is set hides the window when no exchange runs, and asks the host
  // to skip the typing of the reply when one runs.
  void mouseUp_(const QMouseEvent& event);
  // Hides the window and sets `closed`; the window is never destroyed.
  void close();
  // Shows a hidden window in front as the key window; clears `closed` in either case.
  void open();
  // Runs when the user dismisses the window (a click, or the window system's close).
  void setDismissed(std::function<void()> dismissed) { dismissed_ = std::move(dismissed); }

  // False when created, true after close(), false after open(). Read from any thread.
  std::atomic<bool> closed{false};

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> dismissed_;
  ReplyClicks* baseWare_ = nullptr;
  MouseDownRecord mouseDownEvent_;
};

}  // namespace ostrelle
