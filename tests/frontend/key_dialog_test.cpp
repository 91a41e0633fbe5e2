// The key dialog as a newcomer meets it: its own texts kept, a title and a frame, a line of
// help, 「設定」 before the first talk, Escape for キャンセル, and a place of its own.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "frontend/draggable_image_view.h"
#include "frontend/key_dialog.h"
#include "frontend/settings_window.h"
#include "frontend/text_entry_window_controller.h"
#include "frontend_fixture.h"

namespace ostrelle {
namespace {

using test::FrontEndHost;

TEST(KeyDialog, ExplainsItselfInATitledFrameAndKeepsItsTexts) {
  FrontEndHost host(std::nullopt);
  TextEntryWindowController& dialog = host.apiKey().textEntryWindowController();
  QWidget* window = dialog.window();
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "OpenAIのAPIキーを入力してください - ostrelle");
  EXPECT_FALSE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(dialog.placeholder(), "OpenAIのAPIキーを入力してください");
  EXPECT_EQ(dialog.sendButton()->text(), "送信");
  EXPECT_EQ(dialog.cancelButton()->text(), "キャンセル");

  // The help: what the key is for, where it comes from, and that a local server needs none.
  QLabel* help = keyDialogHelpLabel(dialog);
  ASSERT_NE(help, nullptr);
  for (const char* part : {"APIキー", "https://", "ローカル", "空のまま"})
    EXPECT_TRUE(help->text().contains(QString::fromUtf8(part))) << part;
  // Everything stands inside the window, the help above the field, nothing over another.
  const QRect field = dialog.textField().widget()->geometry();
  EXPECT_LE(help->geometry().bottom(), field.top());
  QPushButton* settings = keyDialogSettingsButton(dialog);
  ASSERT_NE(settings, nullptr);
  for (QWidget* view :
       {static_cast<QWidget*>(help), dialog.textField().widget(),
        static_cast<QWidget*>(dialog.sendButton()), static_cast<QWidget*>(dialog.cancelButton()),
        static_cast<QWidget*>(settings)})
    EXPECT_TRUE(window->rect().contains(view->geometry())) << view->geometry();
  EXPECT_FALSE(settings->geometry().intersects(dialog.cancelButton()->geometry()));
}

TEST(KeyDialog, SettingsOpenBeforeTheFirstTalkAndEscapeCancels) {
  FrontEndHost host(std::nullopt);
  auto& front = dynamic_cast<test::TestFrontEnd&>(host.host().frontEnd());
  TextEntryWindowController& dialog = host.apiKey().textEntryWindowController();
  QTest::mouseClick(keyDialogSettingsButton(dialog), Qt::LeftButton);
  ASSERT_NE(front.settingsWindow(), nullptr);
  EXPECT_TRUE(front.settingsWindow()->isVisible());
  EXPECT_TRUE(dialog.window()->isVisible());  // the key is still to be entered
  EXPECT_FALSE(host.host().ghost_booted());
  front.settingsWindow()->hide();

  host.apiKey().show();  // in front again
  // With no window of ours active, a window shown does not take the keyboard from another
  // program; the user clicks it first, as here.
  dialog.window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.window()));

  QTest::keyClicks(dialog.textField().widget(), "sk-half");
  QTest::keyClick(dialog.textField().widget(), Qt::Key_Escape);
  EXPECT_FALSE(dialog.window()->isVisible());
  EXPECT_TRUE(dialog.closed);
  EXPECT_EQ(front.quits, 1);  // as キャンセル: no tray here, so the program ends
  EXPECT_EQ(host.credentials().key, std::nullopt);
}

TEST(KeyDialog, OpensAwayFromTheTalkEntry) {
  FrontEndHost host;
  std::unique_ptr<QMenu> menu = host.image().imageView()->createContextMenu();
  menu->actions().at(1)->trigger();  // 文章を送信
  menu->actions().at(2)->trigger();  // APIキーを登録
  QWidget* entry = host.talk().textEntryWindowController().window();
  QWidget* dialog = host.apiKey().textEntryWindowController().window();
  ASSERT_TRUE(entry->isVisible());
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->geometry().intersects(entry->geometry()))
      << dialog->geometry() << " " << entry->geometry();
  host.talk().textEntryWindowController().close();
  host.apiKey().textEntryWindowController().close();
}

}  // namespace
}  // namespace ostrelle
