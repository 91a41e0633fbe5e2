// The balloon as a reply is typed into it (appending, whole top lines, failures with their
// heading in view, the thinking sign's size, copying), the character and the talk entry
// used from the keyboard, the talk entry's lines and place, and the names that screen
// readers read.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>

#include "frontend/balloon_frame.h"
#include "frontend/balloon_text.h"
#include "frontend/draggable_image_view.h"
#include "frontend/draggable_window.h"
#include "frontend/text_entry_window_controller.h"
#include "frontend_fixture.h"

namespace ostrelle {
namespace {

using test::FrontEndHost;
using test::ScriptedChatService;

TEST(BalloonText, TypingAppendsAndLaysOutOnlyFromTheOldEnd) {
  QTextDocument document;
  document.documentLayout();  // a document tells of its changes once it is laid out
  BalloonText text(&document);
  struct Step {
    const char* to;
    bool replaced;
    int changed_from;  // where the document says its contents changed; -1: from the start
  } steps[] = {
      {"こんに", true, -1},           {"こんにち", false, 3},
      {"こんにちは\n元気", false, 4}, {"こんにちは\n元気？", false, 8},
      {"別の返事", true, -1},         {"別の返事", false, -2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.to);
    int from = -2;  // no change
    QObject::connect(&document, &QTextDocument::contentsChange, &document,
                     [&from](int position, int, int) {
                       if (from == -2) from = position;
                     });
    EXPECT_EQ(text.set(QString::fromUtf8(s.to)), s.replaced);
    EXPECT_EQ(document.toPlainText(), QString::fromUtf8(s.to));
    EXPECT_EQ(text.text(), QString::fromUtf8(s.to));
    if (s.changed_from >= 0 || s.changed_from == -2) {
      EXPECT_EQ(from, s.changed_from);
    } else {
      EXPECT_EQ(from, 0);
    }
    QObject::disconnect(&document, &QTextDocument::contentsChange, nullptr, nullptr);
  }
}

// The visual lines of a document, as text, across its blocks.
std::vector<QString> visualLines(QTextDocument& document) {
  std::vector<QString> lines;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    document.documentLayout()->blockBoundingRect(block);
    for (int i = 0; i < block.layout()->lineCount(); ++i) {
      const QTextLine line = block.layout()->lineAt(i);
      lines.push_back(block.text().mid(line.textStart(), line.textLength()));
    }
  }
  return lines;
}

TEST(BalloonText, ALongParagraphIsCutWhereItsLinesStartAndReadsAsOneText) {
  QString paragraph;
  for (int i = 0; i < 40; ++i)
    paragraph +=
        QStringLiteral("今日は%1回目の「散歩」に行きました。Very nice weather, isn't it? ").arg(i);
  auto laidOut = [](int width) {
    auto document = std::make_unique<QTextDocument>();
    document->setTextWidth(width);
    return document;
  };
  auto typed = laidOut(240);
  BalloonText text(typed.get());
  for (qsizetype n = 1; n <= paragraph.size(); ++n) text.set(paragraph.left(n));

  // The same lines as the paragraph set whole; the last block stays short.
  auto whole = laidOut(240);
  whole->setPlainText(paragraph);
  EXPECT_EQ(visualLines(*typed), visualLines(*whole));
  EXPECT_GT(typed->blockCount(), 10);
  typed->documentLayout()->blockBoundingRect(typed->lastBlock());
  EXPECT_LT(typed->lastBlock().layout()->lineCount(), 6);

  // Read back, whole or in part, it is the text without the cuts.
  EXPECT_EQ(text.between(0, typed->characterCount() - 1), paragraph);
  // Ten positions across the first cut: nine characters, the cut being none of the text's.
  const int second = typed->begin().next().position();
  EXPECT_EQ(text.between(second - 5, second + 5), paragraph.mid(second - 5, 9));

  // At another width it wraps as the whole text does there.
  typed->setTextWidth(330);
  EXPECT_TRUE(text.followWidth());
  auto wider = laidOut(330);
  wider->setPlainText(paragraph);
  EXPECT_EQ(typed->toPlainText(), paragraph);
  EXPECT_EQ(visualLines(*typed), visualLines(*wider));
}

class TypewriterTest : public ::testing::Test {
 protected:
  test::CountingTalkWindowController& talk() { return host_.talk(); }
  DraggableWindow* balloon() { return talk().window(); }
  QScrollBar* bar() { return talk().talkTextView()->verticalScrollBar(); }
  static std::string lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "長い行です。" + std::to_string(i) + "\n";
    return text;
  }
  // The text lines laid out in the balloon, in document coordinates.
  std::vector<QRectF> laidOutLines() {
    QTextDocument* document = talk().talkTextView()->document();
    std::vector<QRectF> rects;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      const double top = document->documentLayout()->blockBoundingRect(block).top();
      for (int i = 0; i < block.layout()->lineCount(); ++i)
        rects.push_back(block.layout()->lineAt(i).naturalTextRect().translated(0, top));
    }
    return rects;
  }

  FrontEndHost host_;
};

TEST_F(TypewriterTest, AScrolledBalloonShowsItsTopAndBottomLinesWhole) {
  // Lines of several heights: Latin and Japanese text have fonts of their own.
  std::string text;
  for (int i = 0; i < 30; ++i) text += i % 3 ? "行です。\n" : "A line of text\n";
  for (int extra = 0; extra < 6; ++extra) {
    talk().updateTalkLabel_(text + std::string(extra, 'x'));
    SCOPED_TRACE(extra);
    ASSERT_GT(bar()->maximum(), 0);
    const double top = bar()->value();
    const double bottom = top + talk().talkTextView()->viewport()->height();
    for (const QRectF& line : laidOutLines()) {
      EXPECT_FALSE(line.top() < top - 0.5 && line.bottom() > top + 0.5)
          << "a line from " << line.top() << " to " << line.bottom() << " is cut at " << top;
    }
    EXPECT_LE(laidOutLines().back().bottom(), bottom + 0.5);
  }
}

TEST_F(TypewriterTest, ALongParagraphTypedPastTheScrollBarKeepsItsTextAndWraps) {
  // The scroll bar that shows once the text outgrows the balloon narrows the text while a
  // character is being added: nothing typed may be lost, and no line cut at the wider width
  // may stay.
  std::string paragraph;
  for (int i = 0; i < 40; ++i) paragraph += "今日は散歩に行きました。Nice weather, isn't it? ";
  const QString whole = QString::fromStdString(paragraph);
  QTextDocument* shown = talk().talkTextView()->document();
  for (qsizetype n = 1; n <= whole.size(); n += 3) {
    talk().updateTalkLabel_(whole.left(n).toStdString());
    ASSERT_EQ(shown->toPlainText().remove('\n').toStdString(), whole.left(n).toStdString()) << n;
  }
  talk().updateTalkLabel_(paragraph);
  ASSERT_GT(bar()->maximum(), 0);
  QTextDocument fresh;
  fresh.setDefaultFont(shown->defaultFont());
  fresh.setTextWidth(shown->textWidth());
  fresh.setPlainText(whole);
  fresh.rootFrame()->setFrameFormat(shown->rootFrame()->frameFormat());
  EXPECT_EQ(visualLines(*shown), visualLines(fresh));
}

TEST_F(TypewriterTest, AFailureKeepsItsHeadingInViewAndTheBalloonAtItsSize) {
  talk().showFailureText("エラーが発生しました。\n\n接続できませんでした。\n" + lines(40));
  EXPECT_EQ(bar()->value(), 0);
  EXPECT_EQ(balloon()->size(), BalloonFrame::windowSize(BalloonFrame::kMaxBodyHeight));
  // A short failure: a balloon of its size, nothing to scroll.
  talk().showFailureText("エラーが発生しました。\n\nno");
  EXPECT_LT(balloon()->height(), BalloonFrame::windowSize(BalloonFrame::kMaxBodyHeight).height());
  EXPECT_EQ(bar()->maximum(), 0);
}

TEST_F(TypewriterTest, TheThinkingSignAloneHasTheSmallestBalloon) {
  talk().updateTalkLabel_(lines(40));
  balloon()->close();  // dismissed: the sign shows alone
  talk().setThinking(true);
  EXPECT_EQ(balloon()->size(), BalloonFrame::windowSize(BalloonFrame::kMinBodyHeight));
  talk().setThinking(false);
}

TEST_F(TypewriterTest, TheTextCanBeCopiedWholeOrAsSelected) {
  talk().updateTalkLabel_("一行目\n二行目");
  talk().talkTextView()->copyText();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("一行目\n二行目"));
  QTextCursor cursor = talk().talkTextView()->textCursor();
  cursor.setPosition(0);
  cursor.setPosition(3, QTextCursor::KeepAnchor);
  talk().talkTextView()->setTextCursor(cursor);
  talk().talkTextView()->copyText();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("一行目"));
}

TEST_F(TypewriterTest, EscapeOnTheCharacterOrInTheTalkEntryStopsTheReply) {
  TextEntryWindowController& entry = talk().textEntryWindowController();
  QWidget* places[] = {host_.image().imageView(), entry.textField().widget()};
  std::size_t requests = ScriptedChatService::instance().requests().size();
  talk().setTypingPause(std::chrono::milliseconds(300));  // slow enough to be stopped
  for (QWidget* place : places) {
    SCOPED_TRACE(place == places[0] ? "character" : "talk entry");
    ScriptedChatService::instance().setReply(
        "とても長い返事です。ゆっくり一文字ずつ表示されます。まだ続きます。");
    if (place == places[1]) entry.show();
    talk().updateTalkLabel_("");  // what the new reply shows is all there is
    QTest::keyClick(host_.image().imageView(), Qt::Key_Space);  // pokes the ghost
    ++requests;
    ASSERT_TRUE(test::processEventsUntil([&] {
      return talk().talkTextView()->toPlainText().startsWith(QStringLiteral("とても長"));
    }));
    ASSERT_TRUE(talk().talking.load());
    QTest::keyClick(place, Qt::Key_Escape);
    host_.settle(requests);
    EXPECT_TRUE(talk().talkTextView()->toPlainText().endsWith(QStringLiteral("\n（止めました）")))
        << talk().talkTextView()->toPlainText().toStdString();
  }
  // Without a reply running, Escape closes the talk entry.
  ASSERT_FALSE(entry.closed);
  QTest::keyClick(entry.textField().widget(), Qt::Key_Escape);
  EXPECT_TRUE(entry.closed);
}

TEST_F(TypewriterTest, TheCharacterTakesTheFocusAndAnswersItsKeys) {
  DraggableImageView* view = host_.image().imageView();
  EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
  std::size_t requests = ScriptedChatService::instance().requests().size();
  for (Qt::Key poke : {Qt::Key_Space, Qt::Key_Return}) {
    const int before = talk().calls;
    QTest::keyClick(view, poke);
    EXPECT_EQ(talk().calls, before + 1);
    host_.settle(++requests);
  }
  struct Menu {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } menus[] = {{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}};
  for (const Menu& m : menus) {
    QStringList seen;
    QTimer::singleShot(0, [&seen] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* action : menu->actions()) seen << action->text();
        menu->close();
      }
    });
    QTest::keyClick(view, m.key, m.modifiers);
    EXPECT_TRUE(seen.contains(QStringLiteral("アプリの終了"))) << seen.join(',').toStdString();
  }
  // Other keys are not the character's.
  const int before = talk().calls;
  QTest::keyClick(view, Qt::Key_A);
  QTest::keyClick(view, Qt::Key_F10);
  EXPECT_EQ(talk().calls, before);
}

TEST_F(TypewriterTest, TheTalkEntryShowsSeveralLinesUnderTheBalloonAndRecallsLinesSent) {
  TextEntryWindowController& entry = talk().textEntryWindowController();
  auto* field = qobject_cast<QPlainTextEdit*>(entry.textField().widget());
  ASSERT_NE(field, nullptr);
  EXPECT_GE(field->height(), 3 * field->fontMetrics().lineSpacing());
  EXPECT_EQ(field->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  entry.show();
  const QRect body = talk().frame()->bodyRect().translated(balloon()->pos());
  EXPECT_FALSE(entry.window()->geometry().intersects(body)) << entry.window()->geometry();
  EXPECT_LE(std::abs(entry.window()->x() - body.x()), 1) << "under the balloon, not elsewhere";

  std::size_t requests = ScriptedChatService::instance().requests().size();
  for (const char* line : {"一つ目", "二つ目\n二行目"}) {
    entry.show();
    field->setPlainText(QString::fromUtf8(line));
    entry.submitText_();
    host_.settle(++requests);
  }
  entry.show();
  field->setPlainText(QStringLiteral("書きかけ"));
  // Up on the first line goes back through the lines sent, newest first; Down on the last
  // line comes forward again, to the text being written.
  const struct {
    Qt::Key key;
    const char* shows;
  } steps[] = {
      {Qt::Key_Up, "二つ目\n二行目"},
      {Qt::Key_Up, "二つ目\n二行目"},  // the cursor was on its second line: it moves up
      {Qt::Key_Up, "一つ目"},
      {Qt::Key_Up, "一つ目"},  // nothing older
      {Qt::Key_Down, "二つ目\n二行目"},
      {Qt::Key_Down, "書きかけ"},
  };
  for (const auto& step : steps) {
    QTest::keyClick(field, step.key);
    EXPECT_EQ(field->toPlainText().toStdString(), step.shows);
  }
  entry.close();
}

TEST_F(TypewriterTest, EveryWindowAndControlHasANameForScreenReaders) {
  TextEntryWindowController& entry = talk().textEntryWindowController();
  QWidget* widgets[] = {host_.image().window(),
                        host_.image().imageView(),
                        balloon(),
                        talk().talkTextView(),
                        talk().replyButton(),
                        entry.window(),
                        entry.textField().widget(),
                        entry.sendButton(),
                        entry.cancelButton(),
                        host_.apiKey().textEntryWindowController().textField().widget()};
  for (QWidget* widget : widgets) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr);
    EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
        << widget->metaObject()->className();
  }
}

}  // namespace
}  // namespace ostrelle
