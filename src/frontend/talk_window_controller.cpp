#include "frontend/talk_window_controller.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTextFrame>

#include "frontend/accessibility.h"
#include "frontend/balloon_frame.h"
#include "frontend/balloon_text.h"
#include "frontend/draggable_window.h"
#include "frontend/edit_actions.h"
#include "frontend/platform.h"
#include "frontend/talk_entry_keys.h"
#include "frontend/text_entry_window_controller.h"
#include "frontend/thinking_dots.h"
#include "host/host_actions.h"

namespace ostrelle {

// --- TalkWindowController -------------------------------------------------------------------

TalkWindowController::TalkWindowController(HostActions& baseWare, ExchangeHost& exchanges,
                                           std::function<void(int)> setSurface,
                                           chat::ChatService* service)
    : TalkExchange(exchanges, *this, platform::mainThreadQueue(), service),
      baseWare_(baseWare),
      setSurface_(std::move(setSurface)) {
  // To the right of the character window's place at creation, until placed beside it.
  window_ = std::make_unique<DraggableWindow>(platform::NSRect{550, 0, 300, 200});
  window_->setBaseWare_(this);
  setupWindow();
  textEntryWindowController_ = std::make_unique<TextEntryWindowController>(
      [this](const std::string& text) { return submitLine(text); }, "文章を入力してください");
  textEntryWindowController_->setCancelAction([this] { dropWaitingLine(); });
  // Several lines of a message show at once.
  textEntryWindowController_->setFieldLines(4);
  if (auto* field = qobject_cast<QPlainTextEdit*>(textEntryWindowController_->textField().widget()))
    new TalkEntryKeys(field, recall_,
                      {[this] { return talking.load(); }, [this] { stopTalking(); },
                       [this] { textEntryWindowController_->cancel_(); }});
  describeForAccessibility(textEntryWindowController_->window(),
                           QStringLiteral("ゴーストに話しかける"),
                           QStringLiteral("ゴーストに送る文章を入力するウィンドウ"));
}

bool TalkWindowController::submitLine(const std::string& text) {
  recall_.remember(QString::fromStdString(text));
  if (talkMessage_(text) == LineSubmission::Sent) return true;
  // The line waits for the running exchange; the entry keeps showing it until it is sent.
  textEntryWindowController_->setNotice(QStringLiteral("まだ話しています…"));
  return false;
}

TalkWindowController::~TalkWindowController() {
  // Running exchanges must stop reaching the windows before these go.
  stopExchanges();
}

void TalkWindowController::setupWindow() {
  DraggableWindow* window = window_.get();
  platform::setupTitlelessWindow(window, /*clear=*/true);
  window->setWindowTitle("ostrelle");
  platform::setFloatingWindowLevel(window);
  addEditActions(window);

  talkTextView_ = new ClickThroughTextView(window);
  talkTextView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  talkTextView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The balloon's body shows through the text.
  talkTextView_->viewport()->setAutoFillBackground(false);
  QPalette text_palette = talkTextView_->palette();
  text_palette.setColor(QPalette::Base, Qt::transparent);
  text_palette.setColor(QPalette::Text, Qt::black);
  talkTextView_->setPalette(text_palette);
  QFont font = talkTextView_->font();
  font.setPointSizeF(kBalloonTextPoints);
  talkTextView_->setFont(font);

  replyButton_ = new CursorChangingButton(QStringLiteral("返事をする"), window);
  replyButton_->setFlat(true);  // no border, clear background
  replyButton_->setStyleSheet(
      QStringLiteral("background: transparent; border: none; color: #3a5a9a;"));
  QObject::connect(replyButton_, &QPushButton::clicked, [this] { replyButtonClicked_(); });

  frame_ = new BalloonFrame(window, talkTextView_, replyButton_);
  describeForAccessibility(window, QStringLiteral("ゴーストの吹き出し"),
                           QStringLiteral("ゴーストの返事を表示します。クリックで閉じます。"));
  describeForAccessibility(talkTextView_, QStringLiteral("ゴーストのことば"),
                           QStringLiteral("ゴーストの返事。右クリックでコピーできます。"));
  replyButton_->setAccessibleDescription(QStringLiteral("ゴーストに話しかける欄を開きます。"));
  thinking_ = new ThinkingDots(talkTextView_, window);
  // Escape in the balloon: 「止める」.
  auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  QObject::connect(stop, &QShortcut::activated, [this] { stopTalking(); });
}

void TalkWindowController::chatBackground_(EventMessage message, ExchangeDone done) {
  TalkExchange::chatBackground_(std::move(message), std::move(done));
}

void TalkWindowController::setVoiceStop(std::function<void()> stop) {
  voiceStop_ = stop;
  window_->setDismissed(std::move(stop));
}

bool TalkWindowController::balloonClosed() const {
  return window_->closed.load();
}

bool TalkWindowController::talkEntryClosed() const {
  return textEntryWindowController_->closed.load();
}

void TalkWindowController::updateTalkLabel_(const std::string& text) {
  showText(QString::fromStdString(text));
  scrollToBottom();
  waitAfterUpdate();
}

void TalkWindowController::showFailureText(const std::string& text) {
  showText(QString::fromStdString(text));
  // The heading and what to do come first; the service's own text may be long.
  talkTextView_->setTopGap(0);
  talkTextView_->verticalScrollBar()->setValue(0);
  waitAfterUpdate();
}

void TalkWindowController::replyFinished(const std::string& text) {
  announceReply(talkTextView_, QString::fromStdString(text));
}

void TalkWindowController::showText(const QString& text) {
  thinking_->stop();
  talkTextView_->setString_(text);
  frame_->fitText();
  show();
}

void TalkWindowController::waitAfterUpdate() {
  // Updates posted while we wait run inside this wait and return at once, so however long
  // the reply, the waits never nest.
  if (waiting_) return;
  waiting_ = true;
  platform::runUntilDate(delay);
  waiting_ = false;
}

void TalkWindowController::setThinking(bool thinking) {
  if (!thinking) {
    if (!thinking_->running()) return;  // text took its place: the balloon shows the reply
    // Nothing came to show (a reply of only a face symbol, an empty one, a stop): the balloon
    // is given back as it was, with its earlier text, and closed again if it was closed, so
    // that the interval talk goes on.
    thinking_->stop();
    if (closed_before_thinking_) {
      if (held_)
        window_->closed = true;
      else
        window_->close();
    }
    return;
  }
  // After the previous text while the balloon is open; alone in a balloon that was dismissed.
  closed_before_thinking_ = window_->closed;
  thinking_->start(talkTextView_->balloonText().text(), /*after_text=*/!closed_before_thinking_);
  frame_->fitText();  // sized for what it shows now, the sign alone included
  show();
  scrollToBottom();
}

void TalkWindowController::waitingLineSent() {
  textEntryWindowController_->close();
}

void TalkWindowController::showInFront() {
  if (held_) return;
  platform::orderFront(window_.get());
}

void TalkWindowController::setSurfaceId_(int surface_id) {
  if (setSurface_) setSurface_(surface_id);
}

void TalkWindowController::show() {
  if (held_) {
    window_->closed = false;
    return;
  }
  window_->open();
}

void TalkWindowController::hold(bool held) {
  held_ = held;
  if (held) {
    platform::orderOut(window_.get());
    window_->closed = false;
  }
}

void TalkWindowController::scrollToBottom() {
  // The clip view is the viewport, the document view the laid-out text. The view's top is
  // moved down past a line that it would cut, so that the first line shown is whole.
  talkTextView_->followWidth();  // the scroll bar may have just narrowed the text
  const BalloonText::Bottom bottom =
      talkTextView_->balloonText().bottom(talkTextView_->contentsRect().height());
  talkTextView_->setTopGap(bottom.top_gap);
  QScrollBar* bar = talkTextView_->verticalScrollBar();
  bar->setValue(bottom.y);
}

void TalkWindowController::replyButtonClicked_() {
  textEntryWindowController_->show();
}

}  // namespace ostrelle
