// The character window: surfaces (out-of-range ids included), the click that starts the
// click exchange, the context menu with its ghost submenu, and face symbols from a reply.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_output.h"
#include "frontend/draggable_image_view.h"
#include "frontend/draggable_window.h"
#include "frontend/ghost_install_flow.h"
#include "frontend/history_window.h"
#include "frontend/memory_window.h"
#include "frontend/platform.h"
#include "frontend/text_entry_window_controller.h"
#include "frontend_fixture.h"
#include "ghosts/shell.h"
#include "stores/general_data.h"
#include "stores/memory_store.h"
#include "stores/messages_store.h"

namespace ostrelle {
namespace {

using test::content;
using test::FakeClock;
using test::FrontEndHost;
using test::ScriptedChatService;

TEST(CharacterWindow, ShownWithSurfaceZeroOnAClearFloatingWindow) {
  FrontEndHost host;
  ImageWindowController& image = host.image();
  DraggableWindow* window = image.window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->geometry(), platform::screenRect({0, 0, 500, 500}));
  EXPECT_EQ(image.imageView()->geometry(), QRect(0, 0, 500, 500));
  EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window->baseWare(), nullptr);
  // The picture is a 2x image with its shadow.
  EXPECT_FALSE(image.imageView()->image().isNull());
  EXPECT_EQ(image.imageView()->image().devicePixelRatio(), 2.0);
  EXPECT_FALSE(image.imageView()->shadow().isNull());

  // Outside the picture the window stays see-through.
  const QImage drawn = image.imageView()->grab().toImage();
  EXPECT_EQ(qAlpha(drawn.pixel(1, 1)), 0);
  EXPECT_GT(qAlpha(drawn.pixel(drawn.width() / 2, drawn.height() / 2)), 0);
}

TEST(CharacterWindow, SurfaceIdsIndexTheShellAndOutOfRangeIdsChangeNothing) {
  FrontEndHost host;
  ImageWindowController& image = host.image();
  const auto shell = host.host().shell();
  ASSERT_EQ(shell->size(), 4);

  struct Case {
    int id;
    int expected;  // index into the shell, or -1: the picture stays as it was
  } cases[] = {{1, 1}, {0, 0}, {3, 3}, {-1, 3}, {-4, 0}, {4, -1}, {99, -1}, {-5, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    image.setSurfaceId_(2);
    const std::string before = image.imageView()->imagePath();
    const std::string err = test::captureOutput([&] { image.setSurfaceId_(c.id); }).err;
    if (c.expected >= 0) {
      EXPECT_EQ(image.imageView()->imagePath(), shell->surfaces()[c.expected]);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(image.imageView()->imagePath(), before);
      EXPECT_FALSE(image.imageView()->image().isNull());
      EXPECT_NE(err.find("surface " + std::to_string(c.id)), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

TEST(CharacterWindow, AnUnreadablePictureLeavesTheViewEmpty) {
  FrontEndHost host;
  DraggableImageView* view = host.image().imageView();
  view->setSurface_((host.resources() / "missing.png").string());
  EXPECT_TRUE(view->image().isNull());
  EXPECT_TRUE(view->shadow().isNull());
  view->setSurface_(host.host().shell()->surfaces()[1]);  // and it recovers
  EXPECT_FALSE(view->image().isNull());
}

TEST(CharacterWindow, AReplyWithAFaceSymbolSwitchesTheSurface) {
  ScriptedChatService::instance().setReply("[困惑]えっと、なんでしたっけ？");
  FrontEndHost host;
  ScriptedChatService::instance().setReply("こんにちは");
  EXPECT_EQ(host.image().imageView()->imagePath(), host.host().shell()->surfaces()[3]);
  EXPECT_EQ(host.talk().talkTextView()->toPlainText(), "えっと、なんでしたっけ？");
}

class CharacterClickTest : public ::testing::Test {
 protected:
  // Presses at `down` at t = 1000 and releases at `up` at `up_time`; returns the number
  // of exchanges that asked for.
  int click(QPoint down, QPoint up, double up_time) {
    const int before = host_.talk().calls;
    QWidget* view = host_.image().imageView();
    clock_.set(1000.0);
    QTest::mousePress(view, Qt::LeftButton, {}, down);
    clock_.set(up_time);
    QTest::mouseRelease(view, Qt::LeftButton, {}, up);
    return host_.talk().calls - before;
  }
  // The prompt text of a click, without the status block that follows it.
  std::string clickPrompt() {
    const auto ghost = host_.host().ghost();
    const std::string text = content(ghost->OnClicked());
    return text.substr(0, text.size() - ghost->params().size());
  }

  FakeClock clock_;
  FrontEndHost host_;
};

TEST_F(CharacterClickTest, AShortClickStartsTheClickExchange) {
  EXPECT_EQ(click({200, 200}, {200, 200}, 1000.2), 1);
  host_.settle(2);  // the boot greeting and the click
  const auto requests = ScriptedChatService::instance().requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string sent = content(requests[1].back());
  EXPECT_EQ(sent.rfind(clickPrompt(), 0), 0u) << sent;
  // The character window itself never hides on a click.
  EXPECT_TRUE(host_.image().window()->isVisible());
}

TEST_F(CharacterClickTest, NoClickNoExchange) {
  struct Case {
    const char* name;
    QPoint up;
    double up_time;
  } cases[] = {{"too slow", {200, 200}, 1000.21}, {"moved", {201, 200}, 1000.05}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(click({200, 200}, c.up, c.up_time), 0);
  }
}

TEST_F(CharacterClickTest, AClickWhileAnExchangeRunsStartsNothingAndQueuesNothing) {
  host_.talk().talking = true;
  EXPECT_EQ(click({200, 200}, {200, 200}, 1000.1), 0);
  host_.talk().talking = false;
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.talk().calls, 1);  // the boot greeting's only
  EXPECT_EQ(ScriptedChatService::instance().requests().size(), 1u);
}

class ContextMenuTest : public ::testing::Test {
 protected:
  static QMenu* ghostMenu(QMenu& menu) { return menu.actions().at(3)->menu(); }

  FrontEndHost host_;
};

// The items as the end-to-end scripts count them: tests/e2e/menu_items.txt, one title a
// line, "-" a separator, a leading "?" an item disabled at times.
std::vector<std::string> menuItemsFile() {
  std::istringstream in(test::readFile(test::sourceDir() / "tests/e2e/menu_items.txt"));
  std::vector<std::string> items;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') items.push_back(line);
  return items;
}

TEST_F(ContextMenuTest, ItemsInOrderAndGhostsFromTheCatalogue) {
  std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
  const QList<QAction*> items = menu->actions();
  const std::vector<std::string> titles = menuItemsFile();
  ASSERT_EQ(items.size(), static_cast<int>(titles.size()));
  for (int i = 0; i < items.size(); ++i) {
    const std::string& title = titles[static_cast<std::size_t>(i)];
    SCOPED_TRACE(title);
    EXPECT_EQ(items[i]->isSeparator(), title == "-");
    if (title == "-") continue;
    const bool sometimes_disabled = title[0] == '?';
    EXPECT_EQ(items[i]->text(),
              QString::fromStdString(sometimes_disabled ? title.substr(1) : title));
    // Not talking now: the items disabled at times are, and only they.
    EXPECT_EQ(items[i]->isEnabled(), !sometimes_disabled);
    EXPECT_TRUE(items[i]->shortcut().isEmpty());
  }
  ASSERT_NE(ghostMenu(*menu), nullptr);

  const GhostCatalogue catalogue = host_.host().getGhostInfos();
  const QList<QAction*> ghosts = ghostMenu(*menu)->actions();
  ASSERT_EQ(ghosts.size(), static_cast<int>(catalogue.size()));
  ASSERT_EQ(catalogue.size(), 3u);
  for (size_t i = 0; i < catalogue.size(); ++i) {
    EXPECT_EQ(ghosts[i]->text().toStdString(), catalogue[i].second + "に切り替え");
    // The folder path travels as the item's data, not as a key equivalent.
    EXPECT_EQ(ghosts[i]->data().toString().toStdString(), catalogue[i].first);
    EXPECT_TRUE(ghosts[i]->shortcut().isEmpty());
  }
}

TEST_F(ContextMenuTest, AGhostThatDoesNotLoadIsNamedWithWhyInsteadOfOffered) {
  const std::filesystem::path bare = host_.savedir() / "ghosts_ext" / "bare";
  test::writeFile(bare / "ghost.yaml", "name: 絵なし\n");
  test::writeFile(bare / "prompt_template.txt", "絵のないゴースト。");
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       host_.host().ghostMenuEntries().broken.empty() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
  std::vector<std::string> offered, named;
  for (QAction* action : ghostMenu(*menu)->actions()) {
    if (action->isSeparator()) continue;
    (action->isEnabled() ? offered : named).push_back(action->text().toStdString());
  }
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "絵なしに切り替え"), 0);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_TRUE(named[0].starts_with("絵なし（読み込めません: shell: エラー: ")) << named[0];
}

TEST_F(ContextMenuTest, ADroppedArchiveGoesToTheHostAndARefusalIsTold) {
  // Only a drag of one local file that may be a ghost archive is taken.
  struct Case {
    QList<QUrl> urls;
    std::optional<QString> taken;
  } cases[] = {
      {{QUrl::fromLocalFile("/g/luna.ostrelle-ghost")}, "/g/luna.ostrelle-ghost"},
      {{QUrl::fromLocalFile("/g/luna.ZIP")}, "/g/luna.ZIP"},
      {{QUrl::fromLocalFile("/g/luna.png")}, std::nullopt},
      {{QUrl("https://example.org/luna.zip")}, std::nullopt},
      {{QUrl::fromLocalFile("/g/a.zip"), QUrl::fromLocalFile("/g/b.zip")}, std::nullopt},
  };
  for (const auto& c : cases) {
    QMimeData data;
    data.setUrls(c.urls);
    EXPECT_EQ(ghostArchiveOf(&data), c.taken) << c.urls.front().toString().toStdString();
  }

  // A dropped file that is no archive: the host refuses it, the user is told, nothing stays.
  const std::filesystem::path file = host_.savedir().parent_path() / "notes.ostrelle-ghost";
  test::writeFile(file, "not an archive");
  std::vector<std::string> ghosts_before;
  for (const auto& entry : std::filesystem::directory_iterator(host_.savedir() / "ghosts_ext"))
    ghosts_before.push_back(entry.path().string());
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  DraggableImageView* view = host_.image().imageView();
  QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  enter.ignore();
  QCoreApplication::sendEvent(view, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  test::captureOutput([&] {
    QCoreApplication::sendEvent(view, &drop);
    EXPECT_TRUE(test::processEventsUntil([&] { return !host_.errors().empty(); }));
  });
  ASSERT_FALSE(host_.errors().empty());
  EXPECT_TRUE(host_.errors().back().starts_with("ゴーストを追加できませんでした。"))
      << host_.errors().back();
  std::vector<std::string> ghosts_after;
  for (const auto& entry : std::filesystem::directory_iterator(host_.savedir() / "ghosts_ext"))
    ghosts_after.push_back(entry.path().string());
  EXPECT_EQ(ghosts_after, ghosts_before);
}

// The conversation's items, by title.
QAction* item(QMenu& menu, const char* title) {
  for (QAction* action : menu.actions())
    if (action->text() == QString::fromUtf8(title)) return action;
  ADD_FAILURE() << "no item " << title;
  return nullptr;
}

TEST_F(ContextMenuTest, StopIsEnabledOnlyWhileTheGhostTalks) {
  for (const bool talking : {false, true}) {
    SCOPED_TRACE(talking);
    host_.talk().talking = talking;
    std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
    EXPECT_EQ(item(*menu, "止める")->isEnabled(), talking);
  }
  host_.talk().talking = false;
}

TEST_F(ContextMenuTest, TheCheckItemsShowAndStoreTheirSettings) {
  // Checked means on, in the menu as in the settings window.
  struct CheckCase {
    const char* title;
    const char* entry;  // in data.yaml
    bool on_at_first;   // today's behaviour
    std::function<bool()> setting;
  };
  const std::vector<CheckCase> cases = {
      {"会話を覚えておく", "keep_conversation", false,
       [&] { return host_.host().settings().keep_conversation; }},
      {"ひとりごと", "interval_talk", true, [&] { return host_.host().settings().interval_talk; }},
      {"思い出を残す", "memory", false, [&] { return host_.host().settings().memory; }},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.title);
    for (const bool on : {!c.on_at_first, c.on_at_first}) {
      std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
      QAction* check = item(*menu, c.title);
      ASSERT_TRUE(check->isCheckable());
      EXPECT_EQ(check->isChecked(), !on);
      check->trigger();
      EXPECT_EQ(c.setting(), on);
      const auto stored = GeneralData::load(host_.savedir() / "data.yaml").get(c.entry);
      ASSERT_TRUE(stored);
      EXPECT_EQ(*stored, on ? "true" : "false");
    }
  }
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(ContextMenuTest, TheHistoryListsPastConversationsNewestFirstAndABrokenFileWithItsError) {
  const auto history = host_.savedir() / "history" / "tovani";
  std::filesystem::create_directories(history);
  writeMessagesFile(history / "2026-01-02T03-04-05Z.json",
                    {ChatMessage::user("persona"),
                     ChatMessage::user("起動しました。" + statusBlock("トヴァニ", 1767323045)),
                     ChatMessage::assistant("[呆れ]おはようございます。\n今日も")});
  test::writeFile(history / "2026-03-01T00-00-00Z.json", "{not json");
  // The conversation going on (its boot event recorded) is listed too, first.
  ASSERT_TRUE(test::processEventsUntil([&] { return !host_.talk().isTalking(); }));
  std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
  item(*menu, "会話の履歴")->trigger();
  HistoryWindow* window = host_.image().historyWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->window()->isVisible());
  ASSERT_EQ(window->list()->count(), 3);
  EXPECT_TRUE(window->list()->item(1)->text().contains(QStringLiteral("読めません")))
      << window->list()->item(1)->text().toStdString();
  EXPECT_TRUE(window->list()->item(2)->text().endsWith(QStringLiteral("おはようございます。")))
      << window->list()->item(2)->text().toStdString();
  window->list()->setCurrentRow(2);
  const QString shown = window->view()->toPlainText();
  // The boot prompt is an event, not words of the user.
  EXPECT_TRUE(shown.contains(QStringLiteral("（起動）"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("あなた: 起動しました。")));
  EXPECT_TRUE(shown.contains(QStringLiteral("トヴァニ: おはようございます。")));
  EXPECT_FALSE(shown.contains(QStringLiteral("[呆れ]")));
  EXPECT_FALSE(shown.contains(QStringLiteral("日時")));
  EXPECT_FALSE(shown.contains(QStringLiteral("persona")));

  // A word typed in the search field lists the conversations holding it, with the line.
  window->searchField()->setText(QStringLiteral("今日"));
  EXPECT_TRUE(test::processEventsUntil([&] {
    return window->list()->count() == 1 &&
           window->list()->item(0)->text().endsWith(QStringLiteral("  今日も"));
  })) << (window->list()->count() ? window->list()->item(0)->text().toStdString() : "");
  window->searchField()->setText(QStringLiteral("見当たらない言葉"));
  EXPECT_TRUE(test::processEventsUntil([&] { return window->list()->count() == 0; }));
  EXPECT_TRUE(window->view()->toPlainText().contains(QStringLiteral("見つかりませんでした")));
  window->searchField()->clear();
  EXPECT_TRUE(test::processEventsUntil([&] { return window->list()->count() == 3; }));
  window->window()->hide();
}

TEST_F(ContextMenuTest, TheMemoryWindowShowsEditsUndoesPausesAndForgets) {
  // A byte count stands in for the tokenizer; nothing here asks the service.
  host_.host().memoryKeeper().setService(
      [](const MessageList&, std::shared_ptr<chat::StopSignal>) -> std::string {
        throw std::runtime_error("no service in this test");
      },
      [](const MessageList& messages) {
        int total = 0;
        for (const auto& m : messages) total += static_cast<int>(m.find("content")->size());
        return total;
      });
  Settings on = host_.host().settings();
  on.memory = true;
  ASSERT_TRUE(host_.host().applySettings(on).empty());
  GhostMemory stored;
  stored.current = {"- 名前はハルカ", "きのうはトマトの話をした。"};
  stored.previous = MemoryText{"", "はじめて会った。"};
  const MemoryStore store(host_.savedir() / "memory");
  store.write("tovani", stored);
  const std::shared_ptr<const Ghost> ghost = host_.host().ghost();

  std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
  item(*menu, "思い出")->trigger();
  MemoryWindow* window = host_.image().memoryWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->aboutUserField()->toPlainText(), QStringLiteral("- 名前はハルカ"));
  EXPECT_EQ(window->storyField()->toPlainText(), QStringLiteral("きのうはトマトの話をした。"));

  // Undo the last automatic update.
  ASSERT_TRUE(window->undoButton()->isEnabled());
  window->undoButton()->click();
  EXPECT_EQ(window->storyField()->toPlainText(), QStringLiteral("はじめて会った。"));
  EXPECT_FALSE(window->undoButton()->isEnabled());

  // An edit is carried by the next request; one too long is refused and stays in the field.
  window->aboutUserField()->setPlainText(QStringLiteral("- 猫が好き"));
  window->saveButton()->click();
  EXPECT_TRUE(window->messageLabel()->text().isEmpty())
      << window->messageLabel()->text().toStdString();
  EXPECT_NE(host_.host().requestMemory(*ghost).find("- 猫が好き"), std::string::npos);
  window->storyField()->setPlainText(QString(kMemoryTokenBudget, QChar('x')));
  window->saveButton()->click();
  EXPECT_TRUE(window->messageLabel()->text().contains(QStringLiteral("長すぎます")));
  EXPECT_EQ(window->storyField()->toPlainText().size(), kMemoryTokenBudget);
  EXPECT_EQ(host_.host().requestMemory(*ghost).find("xxx"), std::string::npos);

  window->pauseBox()->click();
  EXPECT_TRUE(store.read("tovani").memory.paused);

  // 「すべて忘れる」 asks first.
  window->setConfirm([] { return false; });
  window->forgetButton()->click();
  EXPECT_TRUE(std::filesystem::exists(store.fileOf("tovani")));
  window->setConfirm([] { return true; });
  window->forgetButton()->click();
  EXPECT_FALSE(std::filesystem::exists(store.fileOf("tovani")));
  EXPECT_TRUE(window->aboutUserField()->toPlainText().isEmpty());
  EXPECT_TRUE(window->storyField()->toPlainText().isEmpty());
  EXPECT_EQ(host_.host().requestMemory(*ghost), "");
  window->hide();
  EXPECT_TRUE(host_.errors().empty());
}

// The submenu shows the catalogue as last read, at once; the host reads the folders again
// off the event loop when they change, so a right-click soon after shows the change.
TEST_F(ContextMenuTest, TheGhostSubmenuFollowsTheGhostFolders) {
  const auto added = host_.savedir() / "ghosts_ext" / "extra";
  auto titles = [&] {
    QStringList out;
    std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
    for (QAction* a : ghostMenu(*menu)->actions())
      out << (a->isEnabled() ? a->text() : "(disabled) " + a->text());
    return out;
  };
  // The definition last: the ghost is never seen half made (a ghost that does not load is
  // named apart in the menu).
  test::writeFile(added / "prompt_template.txt", "追加の人格です。");
  test::writeFile(added / "shell" / "surface0000.png", "png");
  test::writeFile(added / "ghost.yaml", "name: 追加\n");
  EXPECT_TRUE(test::processEventsUntil([&] { return titles().contains("追加に切り替え"); }));
  std::filesystem::remove(added / "ghost.yaml");  // first: never a ghost half gone
  std::filesystem::remove_all(added);
  EXPECT_TRUE(test::processEventsUntil([&] { return !titles().contains("追加に切り替え"); }));

  // A definition that cannot be read (a folder of that name) leaves out its own ghost only:
  // the others, one added beside it included, are listed as ever.
  const QStringList before = titles();
  std::filesystem::create_directories(host_.savedir() / "ghosts_ext" / "odd" / "ghost.yaml");
  const auto later = host_.savedir() / "ghosts_ext" / "zz-later";
  test::writeFile(later / "prompt_template.txt", "後からの人格です。");
  test::writeFile(later / "shell" / "surface0000.png", "png");
  test::writeFile(later / "ghost.yaml", "name: 後から\n");
  EXPECT_TRUE(test::processEventsUntil([&] { return titles().contains("後からに切り替え"); }));
  // Every ghost listed before still is, the new one too; "odd" itself is not offered (it may
  // be named, disabled, as a ghost that does not load).
  const QStringList after = titles();
  for (const QString& title : before) EXPECT_TRUE(after.contains(title)) << title.toStdString();
  EXPECT_TRUE(after.contains("後からに切り替え"));
  for (const QString& title : after) {
    if (title.contains("odd")) {
      EXPECT_TRUE(title.startsWith("(disabled) ")) << title.toStdString();
    }
  }
}

// A name of any length keeps the menu a menu: a long one is cut in its middle, and the whole
// name stays in the item's tip.
TEST_F(ContextMenuTest, ALongGhostNameIsElided) {
  const std::string name(10000, 'x');
  const auto folder = host_.savedir() / "ghosts_ext" / "long";
  test::writeFile(folder / "prompt_template.txt", "長い名前の人格です。");
  test::writeFile(folder / "shell" / "surface0000.png", "png");
  test::writeFile(folder / "ghost.yaml", "name: " + name + "\n");
  EXPECT_TRUE(test::processEventsUntil([&] {
    std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
    for (QAction* a : ghostMenu(*menu)->actions())
      if (a->data().toString().endsWith("long")) {
        EXPECT_LT(a->text().size(), 200) << a->text().size();
        EXPECT_TRUE(a->text().contains(QStringLiteral("…")));
        EXPECT_EQ(a->toolTip().toStdString(), name);
        return true;
      }
    return false;
  }));
}

TEST_F(ContextMenuTest, ChoosingAGhostSwitchesToItsFolder) {
  std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
  const QList<QAction*> ghosts = ghostMenu(*menu)->actions();
  const GhostCatalogue catalogue = host_.host().getGhostInfos();
  // The current ghost is listed like the others, and choosing it is a full switch too.
  size_t requests = 1;  // the boot greeting
  for (int i : {2, 2, 0}) {
    SCOPED_TRACE(catalogue[i].first);
    host_.image().setSurfaceId_(1);
    ghosts[i]->trigger();
    host_.settle(++requests);  // the new ghost's greeting
    EXPECT_EQ(host_.host().ghost()->path(), catalogue[i].first);
    EXPECT_EQ(host_.host().generalDataEntry("ghost"), catalogue[i].first);
    EXPECT_EQ(host_.image().imageView()->imagePath(), host_.host().shell()->surfaces()[0]);
  }
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(ContextMenuTest, AFailedSwitchIsShownAndTheGhostStays) {
  std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
  const std::string before = host_.host().ghost()->path();
  std::filesystem::remove_all(host_.savedir() / "ghosts_ext" / "sample");
  ghostMenu(*menu)->actions().at(2)->trigger();  // the sample ghost, gone meanwhile
  ASSERT_TRUE(test::processEventsUntil([&] { return !host_.errors().empty(); }));
  ASSERT_EQ(host_.errors().size(), 1u);
  EXPECT_TRUE(host_.errors()[0].starts_with("ゴーストを切り替えられませんでした。"))
      << host_.errors()[0];
  EXPECT_EQ(host_.host().ghost()->path(), before);
  EXPECT_TRUE(host_.image().window()->isVisible());
}

TEST_F(ContextMenuTest, SendTextAndRegisterKeyOpenTheirWindows) {
  std::unique_ptr<QMenu> menu = host_.image().imageView()->createContextMenu();
  menu->actions().at(1)->trigger();
  EXPECT_FALSE(host_.talk().talkEntryClosed());
  EXPECT_TRUE(host_.talk().textEntryWindowController().window()->isVisible());
  menu->actions().at(2)->trigger();
  EXPECT_TRUE(host_.apiKey().textEntryWindowController().window()->isVisible());
  EXPECT_FALSE(host_.apiKey().textEntryWindowController().closed);
  host_.talk().textEntryWindowController().close();
  host_.apiKey().textEntryWindowController().close();
}

TEST_F(ContextMenuTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  test::TempDir config;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  const std::filesystem::path entry = config.path() / "autostart" / "ostrelle.desktop";
  auto item = [&](std::unique_ptr<QMenu>& menu) {
    menu = host_.image().imageView()->createContextMenu();
    QAction* login = menu->actions().at(6);
    EXPECT_TRUE(login->isCheckable());
    return login;
  };
  std::unique_ptr<QMenu> menu;
  EXPECT_FALSE(item(menu)->isChecked());
  item(menu)->trigger();
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_TRUE(item(menu)->isChecked());  // the next menu shows the entry's state
  item(menu)->trigger();
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(item(menu)->isChecked());
  EXPECT_TRUE(host_.errors().empty());

  // The autostart folder's place is taken by a file: the user is told, in Japanese.
  std::filesystem::remove(config.path() / "autostart");
  test::writeFile(config.path() / "autostart", "not a folder");
  item(menu)->trigger();
  ASSERT_EQ(host_.errors().size(), 1u);
  EXPECT_TRUE(host_.errors()[0].starts_with("ログイン時に起動するよう設定できませんでした。"))
      << host_.errors()[0];
  EXPECT_FALSE(item(menu)->isChecked());
}

}  // namespace
}  // namespace ostrelle
