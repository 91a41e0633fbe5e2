// The text entry window: submit and cancel, Return, the closed flag, the masked field, and
// the application menu's Copy and Paste on its fields.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "frontend/main_menu.h"
#include "frontend/platform.h"
#include "frontend/text_entry_window_controller.h"
#include "frontend_fixture.h"

namespace ostrelle {
namespace {

// What the action saw when it ran.
struct Call {
  std::string text;
  bool closed;
  bool window_visible;
  QString field_text;
};

// Each TEST_P runs twice, with the plain field and with the masked one, so both kinds are held to
// the same rules for submitting, cancelling and closing.
class TextEntryTest : public ::testing::TestWithParam<bool> {
 protected:
  TextEntryTest()
      : entry_(
            [this](const std::string& text) {
              // The state is copied while the action runs; read after the submit, it could not
              // show whether the closing came before the call or after it. The closure names
              // entry_ inside entry_'s own initialiser, which is fine as long as it is not called
              // before that constructor has finished.
              calls_.push_back({text, entry_.closed.load(), entry_.window()->isVisible(),
                                entry_.textField().stringValue()});
              return true;
            },
            "文章を入力してください", /*masked=*/GetParam()) {}

  // The key events go straight to the field's widget and carry their text, so Japanese can be
  // typed without an input method.
  void type(const QString& text) { test::typeText(entry_.textField().widget(), text); }

  // Declared before entry_, so it is built first and destroyed last: the action held by entry_
  // writes to it.
  std::vector<Call> calls_;
  TextEntryWindowController entry_;
};

TEST_P(TextEntryTest, SubmitReadsTheFieldThenClosesThenCallsTheAction) {
  struct Case {
    const char* how;
    std::function<void(TextEntryWindowController&)> submit;
  } cases[] = {
      {"send button", [](auto& e) { QTest::mouseClick(e.sendButton(), Qt::LeftButton); }},
      {"Return", [](auto& e) { QTest::keyClick(e.textField().widget(), Qt::Key_Return); }},
      {"Enter", [](auto& e) { QTest::keyClick(e.textField().widget(), Qt::Key_Enter); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // One entry serves all three cases, so the recorded calls are cleared and the window, closed
    // by the submit before, is shown again. The count of exactly one below also catches a key or
    // click that submits twice.
    calls_.clear();
    entry_.show();
    type("こんにちは abc");
    c.submit(entry_);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].text, "こんにちは abc");
    // By the time the action runs the window is hidden, closed and empty.
    EXPECT_TRUE(calls_[0].closed);
    EXPECT_FALSE(calls_[0].window_visible);
    EXPECT_EQ(calls_[0].field_text, "");
  }
}

TEST_P(TextEntryTest, CancelHidesAndEmptiesWithoutTheAction) {
  entry_.show();
  type("やめておく");
  QTest::mouseClick(entry_.cancelButton(), Qt::LeftButton);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(entry_.closed);
  EXPECT_FALSE(entry_.window()->isVisible());
  EXPECT_EQ(entry_.textField().stringValue(), "");
}

TEST_P(TextEntryTest, EmptyFieldSubmitsTheEmptyText) {
  entry_.show();
  // An empty field is not filtered out: the action is called once with "", so an action has to
  // cope with an empty text itself.
  entry_.submitText_();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].text, "");
}

// The flag follows the window through the whole sequence: true on creation, false once shown, true
// after close(), false when shown again, and true after the window's own close. None of these
// steps may reach the action.
TEST_P(TextEntryTest, ClosedFromCreationUntilShownAndAgainAfterClose) {
  EXPECT_TRUE(entry_.closed);
  EXPECT_FALSE(entry_.window()->isVisible());
  entry_.show();
  EXPECT_FALSE(entry_.closed);
  EXPECT_TRUE(entry_.window()->isVisible());
  type("残る");
  entry_.show();  // shown again: the typed text stays
  EXPECT_EQ(entry_.textField().stringValue(), "残る");
  entry_.close();
  EXPECT_TRUE(entry_.closed);
  entry_.show();  // after a close the field starts empty
  EXPECT_EQ(entry_.textField().stringValue(), "");
  // A close request from the window system is a close.
  entry_.window()->close();
  EXPECT_TRUE(entry_.closed);
  EXPECT_FALSE(entry_.window()->isVisible());
  EXPECT_TRUE(calls_.empty());
}

TEST_P(TextEntryTest, LayoutAndTexts) {
  EXPECT_EQ(entry_.window()->geometry(), platform::screenRect({200, 200, 400, 100}));
  EXPECT_EQ(entry_.window()->windowTitle(), "文章を入力してください");
  EXPECT_TRUE(entry_.window()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(entry_.window()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(entry_.sendButton()->text(), "送信");
  EXPECT_EQ(entry_.cancelButton()->text(), "キャンセル");
  // Bottom-left rectangles inside the 100-point-high window.
  EXPECT_EQ(entry_.textField().widget()->geometry(), QRect(20, 20, 360, 30));
  // Qt counts y from the top, so a bottom-left y of 10 with a height of 30 becomes 100 - 10 - 30 =
  // 60. This button ends at x = 390, 10 short of the 400 wide window's edge, and the cancel button
  // ends at 280, 10 before this one.
  EXPECT_EQ(entry_.sendButton()->geometry(), QRect(290, 60, 100, 30));
  EXPECT_EQ(entry_.cancelButton()->geometry(), QRect(180, 60, 100, 30));
}

// Bool() gives false and true; the function turns them into the suffixes Plain and Masked, which
// must differ for the test names to be unique.
INSTANTIATE_TEST_SUITE_P(PlainAndMasked, TextEntryTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Masked" : "Plain"; });

TEST(TextEntryFields, MaskedFieldShowsMaskCharactersAndHandsOnWhatWasTyped) {
  std::string got;
  TextEntryWindowController key(
      [&](const std::string& t) {
        got = t;
        return true;
      },
      "key", true);
  auto* field = qobject_cast<QLineEdit*>(key.textField().widget());
  ASSERT_NE(field, nullptr);
  key.show();
  QTest::keyClicks(field, "sk-secret");
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  // "sk-secret" has nine characters, so nine mask characters are shown. displayText() is what the
  // field draws, while the submit below hands on the real text.
  EXPECT_EQ(field->displayText().size(), 9);
  EXPECT_FALSE(field->displayText().contains("secret"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(got, "sk-secret");

  TextEntryWindowController talk([](const std::string&) { return true; }, "talk");
  auto* plain = qobject_cast<QPlainTextEdit*>(talk.textField().widget());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(plain->placeholderText(), "talk");
}

TEST(TextEntryFields, ShiftReturnInsertsALineBreakInTheTalkField) {
  std::vector<std::string> got;
  TextEntryWindowController talk(
      [&](const std::string& t) {
        got.push_back(t);
        return true;
      },
      "talk");
  talk.show();
  QWidget* field = talk.textField().widget();
  test::typeText(field, "一行目");
  // With Shift, Return only adds a line break, so nothing has been handed on at the check below.
  // The plain Return then submits both lines in one call, joined by "\n".
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  test::typeText(field, "二行目");
  EXPECT_TRUE(got.empty());
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "一行目\n二行目");
}

TEST(MainMenu, EditMenuWithCopyAndPasteActingOnTheFocusedField) {
  std::unique_ptr<QMenuBar> bar = createMainMenu();
  ASSERT_EQ(bar->actions().size(), 1);
  QAction* edit_item = bar->actions()[0];
  EXPECT_EQ(edit_item->text(), "Edit");
  QMenu* edit = edit_item->menu();
  ASSERT_NE(edit, nullptr);
  ASSERT_EQ(edit->actions().size(), 4);
  QAction* copy = edit->actions()[0];
  QAction* paste = edit->actions()[1];
  EXPECT_EQ(copy->text(), "Copy");
  EXPECT_EQ(copy->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
  EXPECT_EQ(paste->text(), "Paste");
  EXPECT_EQ(paste->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
  EXPECT_EQ(edit->actions()[2]->text(), "Cut");
  EXPECT_EQ(edit->actions()[3]->text(), "Select All");

  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "plain");
    std::string got;
    TextEntryWindowController entry(
        [&](const std::string& t) {
          got = t;
          return true;
        },
        "entry", masked);
    entry.show();
    // Qt's focus widget belongs to the active window, so the window is activated before
    // setFocus(). The menu's actions work on the focused field, and the assertion ends the test
    // here if the focus lies elsewhere.
    QApplication::setActiveWindow(entry.window());
    entry.textField().widget()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), entry.textField().widget());
    QApplication::clipboard()->setText("sk-pasted");
    paste->trigger();
    EXPECT_EQ(entry.textField().stringValue(), "sk-pasted");
    // A QLineEdit in password mode does not put its text on the clipboard, so copying is tried on
    // the plain field only.
    if (!masked) {
      // Copy takes the selection of the focused field.
      QApplication::clipboard()->clear();
      // The clipboard has just been emptied, so a match afterwards comes from this copy and not
      // from the text set for the paste.
      qobject_cast<QPlainTextEdit*>(entry.textField().widget())->selectAll();
      copy->trigger();
      EXPECT_EQ(QApplication::clipboard()->text(), "sk-pasted");
    }
    entry.submitText_();
    EXPECT_EQ(got, "sk-pasted");
  }
}

// The key presses reach the entry's window, not the field: only an application-wide shortcut
// can act on them, as it must when no menu bar is shown.
TEST(EditShortcuts, FireInEveryEntryWithoutAMenuBar) {
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "plain");
    TextEntryWindowController entry([](const std::string&) { return true; }, "entry", masked);
    entry.show();
    QApplication::setActiveWindow(entry.window());
    QWidget* field = entry.textField().widget();
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    QApplication::clipboard()->setText("from the clipboard");
    QTest::keyClick(entry.window(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(entry.textField().stringValue(), "from the clipboard");
    QTest::keyClick(entry.window(), Qt::Key_A, Qt::ControlModifier);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
      // selectedText() of a text cursor marks line breaks with U+2029 instead of "\n"; the text
      // here is a single line, so it compares directly.
      EXPECT_EQ(plain->textCursor().selectedText(), "from the clipboard");
      QApplication::clipboard()->clear();
      QTest::keyClick(entry.window(), Qt::Key_C, Qt::ControlModifier);
      EXPECT_EQ(QApplication::clipboard()->text(), "from the clipboard");
      // Copying leaves the selection in place, so the cut takes the whole text and empties the
      // field.
      QTest::keyClick(entry.window(), Qt::Key_X, Qt::ControlModifier);
      EXPECT_EQ(entry.textField().stringValue(), "");
    } else {
      // selectedText() gives the real characters even though the field draws mask characters. Copy
      // and cut are left out here, since password mode does not allow them.
      EXPECT_EQ(qobject_cast<QLineEdit*>(field)->selectedText(), "from the clipboard");
    }
    entry.close();
  }
}

}  // namespace
}  // namespace ostrelle
