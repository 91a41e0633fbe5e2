#pragma once
// The talk balloon's controller, window side: the speech balloon beside the character
// (balloon_frame.h draws it) that shows the ghost's current reply in a text area that grows
// and then scrolls, with the button "返事をする" that opens the talk entry. Its exchange side
// (TalkExchange) runs the conversation with the chat service.

#include <memory>
#include <string>

#include "conversation/talk_exchange.h"
#include "conversation/typing_pace.h"
#include "frontend/balloon_widgets.h"
#include "frontend/draggable_window.h"
#include "frontend/talk_entry_keys.h"
#include "host/front_end.h"

namespace ostrelle {

class HostActions;
class BalloonFrame;
class BalloonText;
class DraggableWindow;
class ThinkingDots;
class TextEntryWindowController;

// The size of the balloon's text, in points.
inline constexpr double kBalloonTextPoints = 12;

class TalkWindowController : public TalkDisplay,
                             public TalkWindowControl,
                             public TalkExchange,
                             public ReplyClicks {
 public:
  // initWithBaseWare: — builds the balloon and the talk entry hidden. The exchanges read and
  // write the logs of `exchanges`; a face symbol's surface is shown through `setSurface`.
  // `service`: the chat service of the exchanges (the process's client when null).
  TalkWindowController(HostActions& baseWare, ExchangeHost& exchanges,
                       std::function<void(int)> setSurface, chat::ChatService* service = nullptr);
  ~TalkWindowController() override;

  // TalkWindowControl
  void chatBackground_(EventMessage message, ExchangeDone done) override;
  void chatAfterEnding(EventMessage message, ExchangeDone done) override {
    TalkExchange::chatAfterEnding(std::move(message), std::move(done));
  }
  bool isTalking() const override { return talking.load(); }
  // Also silences the voice (setVoiceStop).
  void stopTalking() {
    TalkExchange::stopTalking();
    if (voiceStop_) voiceStop_();
  }
  // What silences the voice: 「止める」, Escape and a dismissed balloon call it.
  void setVoiceStop(std::function<void()> stop);
  void setTypingPause(std::chrono::milliseconds pause) override {
    TalkExchange::setTypingPause(pause);
  }
  bool balloonClosed() const override;
  // ReplyClicks
  void skipReply() override { TalkExchange::skipTyping(); }
  bool talkEntryClosed() const override;

  // TalkDisplay (main thread)
  // Shows `text`, opens the balloon, scrolls to the end and keeps the event loop running
  // for `delay` seconds. An update that arrives during that wait only shows its text: the
  // waits never nest.
  void updateTalkLabel_(const std::string& text) override;
  void showInFront() override;
  void setSurfaceId_(int surface_id) override;
  void setThinking(bool thinking) override;
  void waitingLineSent() override;
  void showFailureText(const std::string& text) override;
  void replyFinished(const std::string& text) override;
  void setRestAtOnce(bool at_once) override { TalkExchange::setRestAtOnce(at_once); }

  // The talk entry's action: sends the line, or lets it wait while the ghost talks (the
  // entry then stays open with the line and says why). True when the entry may close.
  bool submitLine(const std::string& text);

  // Opens the balloon (shown in front if it was hidden; `closed` cleared). While held, the
  // balloon stays hidden and only `closed` is cleared (so the interval talk waits too).
  void show();
  // Holds the balloon hidden (the character is hidden), or lets it show again.
  void hold(bool held);
  void scrollToBottom();
  void replyButtonClicked_();

  HostActions& baseWare() { return baseWare_; }
  DraggableWindow* window() { return window_.get(); }
  ClickThroughTextView* talkTextView() { return talkTextView_; }
  QAbstractScrollArea* scrollView() { return talkTextView_; }
  CursorChangingButton* replyButton() { return replyButton_; }
  BalloonFrame* frame() { return frame_; }
  TextEntryWindowController& textEntryWindowController() { return *textEntryWindowController_; }
  const LineRecall& lineRecall() const { return recall_; }

  // How long updateTalkLabel_ keeps the event loop going, in seconds.
  double delay = std::chrono::duration<double>(TypingPace{}.balloon_wait).count();

 private:
  void setupWindow();
  // Shows `text`, sized to it, ending the thinking sign.
  void showText(const QString& text);
  // Keeps the event loop going for `delay` seconds, unless a wait runs already.
  void waitAfterUpdate();

  HostActions& baseWare_;
  std::function<void(int)> setSurface_;
  std::unique_ptr<DraggableWindow> window_;
  ClickThroughTextView* talkTextView_ = nullptr;  // owned by the window
  CursorChangingButton* replyButton_ = nullptr;   // owned by the window
  BalloonFrame* frame_ = nullptr;                 // owned by the window
  std::unique_ptr<TextEntryWindowController> textEntryWindowController_;
  bool waiting_ = false;  // updateTalkLabel_ is keeping the event loop going
  bool held_ = false;
  LineRecall recall_;                    // the lines sent from the talk entry
  ThinkingDots* thinking_ = nullptr;     // owned by the window
  bool closed_before_thinking_ = false;  // the balloon's state when the sign began
  std::function<void()> voiceStop_;
};

}  // namespace ostrelle
