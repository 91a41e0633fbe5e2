// The start through the application delegate, the API key dialog and key registration.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "frontend/draggable_image_view.h"
#include "frontend/draggable_window.h"
#include "frontend/platform.h"
#include "frontend/text_entry_window_controller.h"
#include "frontend_fixture.h"

namespace ostrelle {
namespace {

using test::FrontEndHost;
using test::ScriptedChatService;

TEST(Launch, WithAKeyTheCharacterShowsAndTheMainMenuIsInstalled) {
  FrontEndHost host;
  EXPECT_TRUE(host.host().ghost_booted());
  EXPECT_TRUE(host.image().window()->isVisible());
  EXPECT_FALSE(host.apiKey().textEntryWindowController().window()->isVisible());
  ASSERT_NE(platform::mainMenu(), nullptr);
  ASSERT_EQ(platform::mainMenu()->actions().size(), 1);
  EXPECT_EQ(platform::mainMenu()->actions()[0]->text(), "Edit");
  // The boot greeting reached the balloon.
  EXPECT_EQ(host.talk().talkTextView()->toPlainText(), "こんにちは");
  EXPECT_FALSE(host.talk().balloonClosed());
}

class FirstStartTest : public ::testing::Test {
 protected:
  TextEntryWindowController& dialog() { return host_.apiKey().textEntryWindowController(); }
  // Types `key` into the dialog and presses Return, as the user does; then waits until
  // the chat service has had `requests` requests in all.
  void enterKey(const char* key, size_t requests) {
    host_.apiKey().show();
    QTest::keyClicks(dialog().textField().widget(), key);
    QTest::keyClick(dialog().textField().widget(), Qt::Key_Return);
    host_.settle(requests);
  }
  std::string logOfCurrentGhost() {
    return test::readFile(host_.host().messagesFile(*host_.host().ghost()));
  }

  FrontEndHost host_{std::nullopt};
};

TEST_F(FirstStartTest, OnlyTheMaskedKeyDialogShows) {
  EXPECT_FALSE(host_.host().ghost_booted());
  EXPECT_TRUE(dialog().window()->isVisible());
  EXPECT_TRUE(dialog().masked());
  EXPECT_EQ(dialog().placeholder(), "OpenAIのAPIキーを入力してください");
  EXPECT_FALSE(host_.image().window()->isVisible());
  EXPECT_FALSE(host_.talk().window()->isVisible());
  EXPECT_TRUE(ScriptedChatService::instance().requests().empty());
}

TEST_F(FirstStartTest, CancellingLeavesNoWindow) {
  QTest::mouseClick(dialog().cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(dialog().window()->isVisible());
  EXPECT_FALSE(host_.image().window()->isVisible());
  EXPECT_FALSE(host_.host().ghost_booted());
}

TEST_F(FirstStartTest, RegisteringAKeyStoresItAndBootsTheGhostOnce) {
  enterKey("sk-first", 1);
  EXPECT_EQ(host_.credentials().key, "sk-first");
  EXPECT_TRUE(host_.host().ghost_booted());
  EXPECT_TRUE(host_.image().window()->isVisible());
  EXPECT_FALSE(dialog().window()->isVisible());
  EXPECT_EQ(ScriptedChatService::instance().requests().size(), 1u);  // the boot exchange
  EXPECT_EQ(test::readFile(host_.savedir() / "data.yaml").find("sk-first"), std::string::npos);
  const std::string log_after_boot = logOfCurrentGhost();

  // A later key only replaces the key.
  const int exchanges = host_.talk().calls;
  enterKey("sk-second", 1);
  EXPECT_EQ(host_.talk().calls, exchanges);
  EXPECT_EQ(host_.credentials().key, "sk-second");
  EXPECT_EQ(host_.host().apiKey(), "sk-second");
  EXPECT_EQ(ScriptedChatService::instance().requests().size(), 1u);
  EXPECT_EQ(logOfCurrentGhost(), log_after_boot);
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(FirstStartTest, AStoreThatRefusesTheKeyIsReportedAndTheKeyIsStillUsed) {
  host_.credentials().refuse = true;
  enterKey("sk-unstored", 1);
  ASSERT_EQ(host_.errors().size(), 1u);
  const std::string& message = host_.errors()[0];
  EXPECT_NE(message.find("APIキーを保存できませんでした"), std::string::npos) << message;
  EXPECT_NE(message.find("the keyring is locked"), std::string::npos) << message;
  EXPECT_EQ(message.find("sk-unstored"), std::string::npos) << "the key must not be shown";
  EXPECT_FALSE(host_.credentials().key.has_value());
  // Used for this run: the ghost booted and the boot exchange went out.
  EXPECT_TRUE(host_.host().ghost_booted());
  EXPECT_EQ(host_.host().apiKey(), "sk-unstored");
  EXPECT_EQ(ScriptedChatService::instance().requests().size(), 1u);
}

// Before a key is registered (キャンセル at the first start, with a tray) the menu sends
// nothing and stores nothing: a line to send or a ghost switch opens the key dialog instead.
TEST_F(FirstStartTest, BeforeTheBootTheMenuOpensTheKeyDialogInsteadOfTalking) {
  dialog().window()->hide();  // as after キャンセル
  std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
  auto item = [&](QMenu& in, const QString& title) -> QAction* {
    for (QAction* action : in.actions())
      if (action->text() == title) return action;
    return nullptr;
  };
  QAction* send = item(*menu, QStringLiteral("文章を送信"));
  ASSERT_NE(send, nullptr);
  send->trigger();
  EXPECT_TRUE(dialog().window()->isVisible());
  EXPECT_FALSE(host_.talk().textEntryWindowController().window()->isVisible());

  dialog().window()->hide();
  QAction* ghosts = item(*menu, QStringLiteral("ゴーストを切り替え"));
  ASSERT_NE(ghosts, nullptr);
  ASSERT_FALSE(ghosts->menu()->actions().isEmpty());
  ghosts->menu()->actions().back()->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(dialog().window()->isVisible());
  EXPECT_TRUE(ScriptedChatService::instance().requests().empty());
  EXPECT_FALSE(std::filesystem::exists(host_.savedir() / "data.yaml"));
  EXPECT_FALSE(host_.talk().window()->isVisible());
}

// data.yaml cannot be written. When the key reached the credential store, the user is told
// that the settings file failed, not that the key was lost; when the store refused it, the
// key's loss is what is told (data.yaml has nothing new to keep, so it is not written).
class UnwritableDataFileTest : public FirstStartTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnwritableDataFileTest, IsReportedForWhatWasReallyLost) {
  const bool store_refuses = GetParam();
  host_.credentials().refuse = store_refuses;
  std::filesystem::remove(host_.savedir() / "data.yaml");
  std::filesystem::create_directories(host_.savedir() / "data.yaml" / "blocker");
  enterKey("sk-typed", 1);
  EXPECT_EQ(host_.credentials().key, store_refuses ? std::nullopt : std::optional("sk-typed"));
  ASSERT_EQ(host_.errors().size(), 1u);
  const std::string& message = host_.errors()[0];
  const bool says_key_lost = message.find("APIキーを保存できませんでした") != std::string::npos;
  EXPECT_EQ(says_key_lost, store_refuses) << message;
  if (store_refuses) {
    EXPECT_NE(message.find("the keyring is locked"), std::string::npos) << message;
  } else {
    EXPECT_NE(message.find("設定を保存できませんでした"), std::string::npos) << message;
    EXPECT_NE(message.find("data.yaml"), std::string::npos) << message;
  }
  EXPECT_EQ(message.find("sk-typed"), std::string::npos) << "the key must not be shown";
  EXPECT_TRUE(host_.host().ghost_booted());
}

INSTANTIATE_TEST_SUITE_P(StoreKeepsOrRefusesTheKey, UnwritableDataFileTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "StoreRefuses" : "StoreKeeps";
                         });

}  // namespace
}  // namespace ostrelle
