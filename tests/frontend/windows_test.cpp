// The draggable window and the talk balloon: the click rule, the closed flag, the balloon
// hiding only while no exchange runs, text updates, scrolling and the waits they keep.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEnterEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include "frontend/balloon_frame.h"
#include "frontend/click_rule.h"
#include "frontend/draggable_window.h"
#include "frontend/platform.h"
#include "frontend/text_entry_window_controller.h"
#include "frontend_fixture.h"

namespace ostrelle {
namespace {

using test::FakeClock;
using test::FrontEndHost;

TEST(Platform, RectanglesFromTheBottomLeftOfTheAvailableArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(platform::screenRect({0, 0, 500, 500}),
            QRect(area.x(), area.y() + area.height() - 500, 500, 500));
  EXPECT_EQ(platform::screenRect({550, 0, 300, 200}),
            QRect(area.x() + 550, area.y() + area.height() - 200, 300, 200));
  EXPECT_EQ(platform::screenRect({200, 200, 400, 100}),
            QRect(area.x() + 200, area.y() + area.height() - 300, 400, 100));
  EXPECT_EQ(platform::viewRect({20, 40, 260, 150}, 200), QRect(20, 10, 260, 150));
}

// Mouse-down at (10, 10) at t = 1000; the mouse-up as given.
struct ClickCase {
  const char* name;
  bool mouse_down;
  QPoint up;
  double up_time;
  bool click;
};
const ClickCase kClickCases[] = {
    {"same place after 0.2 s", true, {10, 10}, 1000.2, true},
    {"same place at once", true, {10, 10}, 1000.0, true},
    {"same place after 0.21 s", true, {10, 10}, 1000.21, false},
    {"one point off, quickly", true, {11, 10}, 1000.05, false},
    {"no mouse-down before", false, {10, 10}, 1000.05, false},
};

TEST(ClickRule, Table) {
  for (const auto& c : kClickCases) {
    SCOPED_TRACE(c.name);
    MouseDownRecord record;
    if (c.mouse_down) record.keep(QPointF(10, 10), 1000.0);
    EXPECT_EQ(record.isClick(QPointF(c.up), c.up_time), c.click);
  }
  // Large clock values: 0.2 s still counts.
  MouseDownRecord late;
  late.keep(QPointF(3, 4), 1.7e9 + 0.1);
  EXPECT_TRUE(late.isClick(QPointF(3, 4), 1.7e9 + 0.3));
}

TEST(DraggableWindow, ClosedFlagThroughOpenAndClose) {
  DraggableWindow window({0, 0, 100, 100});
  EXPECT_FALSE(window.closed);
  EXPECT_EQ(window.baseWare(), nullptr);
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.canBecomeKeyWindow());

  window.open();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.closed);
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.closed);
  window.open();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.closed);

  // open on a visible window only clears the flag.
  window.closed = true;
  window.open();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.closed);

  // A close request from the window system hides; the window lives on.
  window.QWidget::close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.closed);
}

TEST(DraggableWindow, AWindowWithoutHostNeverHidesOnAClick) {
  FakeClock clock;
  DraggableWindow window({0, 0, 100, 100});
  window.open();
  QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.closed);
}

TEST(DraggableWindow, DragFollowsThePointerWhereTheSystemMoveIsRefused) {
  DraggableWindow window({0, 0, 100, 100});
  window.open();
  const QPoint start = window.pos();
  QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(10, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), window.mapToGlobal(QPointF(40, 30)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &move);
  EXPECT_EQ(window.pos(), start + QPoint(30, 20));
  QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(40, 30));
}

class BalloonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The boot greeting has been shown.
    balloon_ = host_.talk().window();
    ASSERT_TRUE(balloon_->isVisible());
  }
  void click(QWidget* on, QPoint at, double down_time, double up_time) {
    clock_.set(down_time);
    QTest::mousePress(on, Qt::LeftButton, {}, at);
    clock_.set(up_time);
    QTest::mouseRelease(on, Qt::LeftButton, {}, at);
  }

  FakeClock clock_;
  FrontEndHost host_;
  DraggableWindow* balloon_ = nullptr;
};

TEST_F(BalloonTest, AClickHidesTheBalloonOnlyByTheClickRule) {
  for (const auto& c : kClickCases) {
    SCOPED_TRACE(c.name);
    if (!c.mouse_down) continue;  // every press here is a mouse-down
    host_.talk().show();
    clock_.set(1000.0);
    QTest::mousePress(balloon_, Qt::LeftButton, {}, QPoint(10, 10));
    clock_.set(c.up_time);
    QTest::mouseRelease(balloon_, Qt::LeftButton, {}, c.up);
    EXPECT_EQ(balloon_->closed.load(), c.click);
    EXPECT_EQ(balloon_->isVisible(), !c.click);
  }
}

TEST_F(BalloonTest, AClickOnTheTextIsAClickOnTheBalloon) {
  QWidget* text = host_.talk().talkTextView()->viewport();
  click(text, QPoint(30, 30), 1000.0, 1000.1);
  EXPECT_TRUE(balloon_->closed);
  EXPECT_FALSE(balloon_->isVisible());
}

TEST_F(BalloonTest, WhileAnExchangeRunsAClickDoesNotHideIt) {
  host_.talk().talking = true;
  click(balloon_, QPoint(10, 10), 1000.0, 1000.1);
  EXPECT_FALSE(balloon_->closed);
  EXPECT_TRUE(balloon_->isVisible());
  host_.talk().talking = false;
  click(balloon_, QPoint(10, 10), 1001.0, 1001.1);
  EXPECT_TRUE(balloon_->closed);
}

TEST_F(BalloonTest, ALineTypedWhileTalkingStaysInTheEntryUntilItIsSent) {
  TalkWindowController& talk = host_.talk();
  TextEntryWindowController& entry = talk.textEntryWindowController();
  talk.talking = true;  // as while a reply streams in
  talk.replyButtonClicked_();
  test::typeText(entry.textField().widget(), QStringLiteral("ちょっと待って"));
  entry.submitText_();
  EXPECT_TRUE(entry.window()->isVisible());
  EXPECT_EQ(entry.textField().stringValue(), "ちょっと待って");
  EXPECT_EQ(entry.notice(), "まだ話しています…");
  EXPECT_EQ(talk.waitingLine(), "ちょっと待って");
  // Cancelling takes the line back.
  entry.cancel_();
  EXPECT_EQ(talk.waitingLine(), std::nullopt);

  talk.replyButtonClicked_();
  test::typeText(entry.textField().widget(), QStringLiteral("もう一度"));
  entry.submitText_();
  EXPECT_EQ(talk.waitingLine(), "もう一度");
  talk.waitingLineSent();  // the exchange that ended has sent it
  EXPECT_FALSE(entry.window()->isVisible());
  EXPECT_EQ(entry.textField().stringValue(), "");
  EXPECT_EQ(entry.notice(), "");
  talk.dropWaitingLine();
  talk.talking = false;
}

TEST_F(BalloonTest, TheThinkingSignFollowsTheTextAndATextUpdateEndsIt) {
  TalkWindowController& talk = host_.talk();
  talk.updateTalkLabel_("前の話");
  talk.setThinking(true);
  EXPECT_EQ(talk.talkTextView()->toPlainText(), "前の話\n…");
  talk.updateTalkLabel_("答え");
  EXPECT_EQ(talk.talkTextView()->toPlainText(), "答え");
  // A request that ends without a reply (stopped) leaves the text as it was.
  talk.setThinking(true);
  talk.setThinking(false);
  EXPECT_EQ(talk.talkTextView()->toPlainText(), "答え");
  // In a balloon that was dismissed the sign stands alone.
  balloon_->close();
  talk.setThinking(true);
  EXPECT_TRUE(balloon_->isVisible());
  EXPECT_EQ(talk.talkTextView()->toPlainText(), "…");
  talk.setThinking(false);
}

// A reply that shows nothing (only a face symbol, an empty one, one stopped before any text)
// gives the balloon back as it was: closed again if it was dismissed, so that the interval
// talk goes on, and with its earlier text.
TEST_F(BalloonTest, WhenNothingIsShownTheThinkingSignGivesTheBalloonBackAsItWas) {
  TalkWindowController& talk = host_.talk();
  talk.updateTalkLabel_("前の話");
  balloon_->close();
  talk.setThinking(true);
  EXPECT_TRUE(balloon_->isVisible());
  EXPECT_FALSE(talk.balloonClosed());
  talk.setThinking(false);
  EXPECT_TRUE(talk.balloonClosed());
  EXPECT_FALSE(balloon_->isVisible());
  EXPECT_EQ(talk.talkTextView()->toPlainText(), "前の話");

  // An open balloon stays open, with its text.
  talk.updateTalkLabel_("答え");
  talk.setThinking(true);
  talk.setThinking(false);
  EXPECT_FALSE(talk.balloonClosed());
  EXPECT_TRUE(balloon_->isVisible());
  EXPECT_EQ(talk.talkTextView()->toPlainText(), "答え");
}

TEST_F(BalloonTest, ATextUpdateShowsTheBalloonAgainAndClearsClosed) {
  TalkWindowController& talk = host_.talk();
  balloon_->close();
  EXPECT_TRUE(talk.balloonClosed());
  talk.updateTalkLabel_("また来ましたよ");
  EXPECT_FALSE(talk.balloonClosed());
  EXPECT_TRUE(balloon_->isVisible());
  EXPECT_EQ(talk.talkTextView()->toPlainText(), "また来ましたよ");
  // The text cannot be edited; it is selected by the keyboard only (a press drags).
  EXPECT_TRUE(talk.talkTextView()->isReadOnly());
  EXPECT_EQ(talk.talkTextView()->textInteractionFlags(), Qt::TextSelectableByKeyboard);
}

TEST_F(BalloonTest, ReplyButtonOpensTheTalkEntryEvenWhileTalking) {
  TalkWindowController& talk = host_.talk();
  EXPECT_EQ(talk.replyButton()->text(), "返事をする");
  EXPECT_TRUE(talk.talkEntryClosed());
  talk.talking = true;
  QTest::mouseClick(talk.replyButton(), Qt::LeftButton);
  EXPECT_FALSE(talk.talkEntryClosed());
  EXPECT_TRUE(talk.textEntryWindowController().window()->isVisible());
  talk.talking = false;
  talk.textEntryWindowController().close();
}

TEST_F(BalloonTest, ReplyButtonPushesThePointingHandAndAlwaysPopsIt) {
  CursorChangingButton* button = host_.talk().replyButton();
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  auto enter = [&] {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(button, &event);
  };
  enter();
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
  enter();  // a second enter pushes nothing more
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // Hidden under the pointer (the balloon was dismissed): no leave comes, the cursor goes.
  enter();
  balloon_->close();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(BalloonTest, ScrollsToTheEndOfEveryUpdate) {
  TalkWindowController& talk = host_.talk();
  QScrollBar* bar = talk.talkTextView()->verticalScrollBar();

  talk.updateTalkLabel_("短い");
  EXPECT_EQ(bar->value(), 0);

  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "長い行です。" + std::to_string(i) + "\n";
  talk.updateTalkLabel_(long_text);
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // Wherever the user scrolled, the next update goes to the end again.
  bar->setValue(0);
  talk.updateTalkLabel_(long_text + "最後の行");
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(BalloonTest, UpdatesPostedDuringTheWaitDoNotNestWaits) {
  TalkWindowController& talk = host_.talk();
  talk.delay = 0.05;
  // Each posted update is followed by a probe of how deep the event loops are nested.
  std::vector<int> levels;
  std::string last;
  for (int i = 0; i < 30; ++i) {
    last = "途中" + std::to_string(i);
    platform::performSelectorOnMainThread([&talk, last] { talk.updateTalkLabel_(last); });
    platform::performSelectorOnMainThread(
        [&levels] { levels.push_back(QThread::currentThread()->loopLevel()); });
  }
  const int base = QThread::currentThread()->loopLevel();
  talk.updateTalkLabel_("始め");  // its wait runs the posted calls
  talk.delay = 0;
  QCoreApplication::processEvents();
  ASSERT_EQ(levels.size(), 30u);
  for (int level : levels) EXPECT_LE(level, base + 1);
  EXPECT_EQ(talk.talkTextView()->toPlainText().toStdString(), last);
}

TEST_F(BalloonTest, LayoutOfTheBalloon) {
  TalkWindowController& talk = host_.talk();
  BalloonFrame* frame = talk.frame();
  ASSERT_NE(frame, nullptr);
  // A short text: the lowest body, with the tail's zone and the shadow's margin around it.
  EXPECT_EQ(balloon_->size(), BalloonFrame::windowSize(BalloonFrame::kMinBodyHeight));
  EXPECT_EQ(balloon_->baseWare(), static_cast<ReplyClicks*>(&host_.talk()));
  EXPECT_TRUE(balloon_->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(balloon_->testAttribute(Qt::WA_TranslucentBackground));
  const QRect body = frame->bodyRect();
  EXPECT_EQ(body.width(), BalloonFrame::kBodyWidth);
  EXPECT_TRUE(body.contains(talk.scrollView()->geometry())) << talk.scrollView()->geometry();
  EXPECT_TRUE(body.contains(talk.replyButton()->geometry())) << talk.replyButton()->geometry();
  EXPECT_GT(talk.replyButton()->geometry().top(), talk.scrollView()->geometry().bottom());
  EXPECT_EQ(talk.scrollView()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_GE(talk.talkTextView()->font().pointSizeF(), kBalloonTextPoints);
  EXPECT_EQ(talk.textEntryWindowController().placeholder(), "文章を入力してください");
  EXPECT_FALSE(talk.textEntryWindowController().masked());
}

TEST_F(BalloonTest, GrowsWithItsTextUpToTheHighestBodyThenScrolls) {
  TalkWindowController& talk = host_.talk();
  QScrollBar* bar = talk.talkTextView()->verticalScrollBar();
  talk.updateTalkLabel_("短い");
  const int lowest = balloon_->height();
  EXPECT_FALSE(bar->isVisible());

  talk.updateTalkLabel_("一行目\n二行目\n三行目\n四行目\n五行目");
  const int grown = balloon_->height();
  EXPECT_GT(grown, lowest);
  EXPECT_EQ(bar->maximum(), 0) << "the text fits: no scrolling yet";

  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "長い行です。" + std::to_string(i) + "\n";
  talk.updateTalkLabel_(long_text);
  EXPECT_EQ(balloon_->size(), BalloonFrame::windowSize(BalloonFrame::kMaxBodyHeight));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_GT(bar->maximum(), 0);

  talk.updateTalkLabel_("短い");
  EXPECT_EQ(balloon_->height(), lowest);
}

TEST_F(BalloonTest, DrawsARoundedBodyWithATailTowardsTheCharacter) {
  BalloonFrame* frame = host_.talk().frame();
  const QImage drawn = balloon_->grab().toImage();
  const QRect body = frame->bodyRect();
  // Corners outside the rounded body stay see-through (or only shadow); inside it is white.
  EXPECT_LT(qAlpha(drawn.pixel(body.left() + 1, body.top() + 1)), 128);
  const QRgb inside = drawn.pixel(body.center().x(), body.top() + 4);
  EXPECT_EQ(qAlpha(inside), 255);
  EXPECT_GT(qGray(inside), 240);
  // The tail: opaque pixels in the zone between the body and the character.
  const bool right = frame->side() == geometry::Side::kRight;
  EXPECT_TRUE(right) << "the character stands at the left by default";
  int tail_pixels = 0;
  for (int x = 4; x < BalloonFrame::kTailZone - 2; ++x)
    for (int y = 0; y < drawn.height(); ++y)
      if (qAlpha(drawn.pixel(x, y)) == 255) ++tail_pixels;
  EXPECT_GT(tail_pixels, 50);
}

}  // namespace
}  // namespace ostrelle
