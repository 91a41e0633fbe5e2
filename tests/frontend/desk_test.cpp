// The character as a citizen of the desktop, offscreen: the balloon beside the character and
// following it, positions saved and restored per screen, the tray's menu, show/hide, Cancel
// in the first-start key dialog, the settings window, click-through, scale and opacity.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <algorithm>

#include "capture_output.h"
#include "frontend/balloon_frame.h"
#include "frontend/desk_layout.h"
#include "frontend/draggable_image_view.h"
#include "frontend/draggable_window.h"
#include "frontend/platform.h"
#include "frontend/settings_window.h"
#include "frontend/text_entry_window_controller.h"
#include "frontend/tray_icon.h"
#include "frontend_fixture.h"
#include "stores/general_data.h"

namespace ostrelle {
namespace {

using test::FrontEndHost;

QRect screenArea() {
  return QGuiApplication::primaryScreen()->availableGeometry();
}

QtFrontEnd& frontEnd(FrontEndHost& host) {
  return dynamic_cast<QtFrontEnd&>(host.host().frontEnd());
}

// A host whose data.yaml holds `yaml` before the start.
std::function<void(const std::filesystem::path&)> withData(std::string yaml) {
  return [yaml](const std::filesystem::path& resources) {
    test::writeFile(resources.parent_path() / "save" / "data.yaml", yaml);
  };
}

class DeskTest : public ::testing::Test {
 protected:
  DraggableWindow* character() { return host_.image().window(); }
  DraggableWindow* balloon() { return host_.talk().window(); }
  QRect figure() { return host_.image().figureOnScreen(); }
  DeskLayout& layout() { return *frontEnd(host_).deskLayout(); }
  std::string dataFile() {
    const auto file = host_.savedir() / "data.yaml";
    return std::filesystem::exists(file) ? test::readFile(file) : std::string();
  }
  Settings storedSettings() {
    return Settings::read(GeneralData::load(host_.savedir() / "data.yaml"));
  }

  FrontEndHost host_;
};

TEST_F(DeskTest, TheBalloonStandsBesideTheCharacterOnTheSideWithMoreRoom) {
  ASSERT_TRUE(balloon()->isVisible());
  // By default the character stands at the bottom left: the balloon to its right.
  EXPECT_EQ(character()->geometry(), platform::screenRect({0, 0, 500, 500}));
  EXPECT_GT(balloon()->x(), figure().right());
  EXPECT_EQ(host_.talk().frame()->side(), geometry::Side::kRight);
  EXPECT_TRUE(screenArea().contains(balloon()->geometry()));

  // At the right edge of the screen it stands to the left, still on screen.
  character()->move(screenArea().right() + 1 - character()->width(), character()->y());
  EXPECT_LT(balloon()->geometry().right(), figure().left());
  EXPECT_EQ(host_.talk().frame()->side(), geometry::Side::kLeft);
  EXPECT_TRUE(screenArea().contains(balloon()->geometry()));
}

TEST_F(DeskTest, TheBalloonMovesWithTheCharacterAndKeepsTheOffsetTheUserGaveIt) {
  character()->move(0, screenArea().top() + 40);
  const QPoint before = balloon()->pos();
  character()->move(10, screenArea().top() + 60);
  EXPECT_EQ(balloon()->pos(), before + QPoint(10, 20));

  // The user drags the balloon 30 points down: kept while the character moves.
  balloon()->move(balloon()->pos() + QPoint(0, 30));
  EXPECT_EQ(layout().balloonOffset(), QPoint(0, 30));
  const QPoint dragged = balloon()->pos();
  character()->move(0, screenArea().top() + 60);
  EXPECT_EQ(balloon()->pos(), dragged - QPoint(10, 0));

  // A balloon grown past the bottom of the screen comes back up.
  character()->move(0, screenArea().bottom() + 1 - character()->height());
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "行" + std::to_string(i) + "\n";
  host_.talk().updateTalkLabel_(long_text);
  EXPECT_TRUE(screenArea().contains(balloon()->geometry())) << balloon()->geometry();
}

TEST(DeskPlaces, TheTalkEntryOpensByTheBalloonAndTheKeyDialogBesideTheCharacter) {
  // Half size, so that the windows find room on the small offscreen screen.
  FrontEndHost host("sk-test", withData("scale: 50\n"));
  DraggableWindow* character = host.image().window();
  DraggableWindow* balloon = host.talk().window();
  const QRect body = host.talk().frame()->bodyRect().translated(balloon->pos());
  TextEntryWindowController& entry = host.talk().textEntryWindowController();
  TextEntryWindowController& key = host.apiKey().textEntryWindowController();
  entry.show();
  key.show();
  const QRect talk_rect = entry.window()->geometry();
  EXPECT_FALSE(talk_rect.intersects(body)) << talk_rect;
  EXPECT_FALSE(talk_rect.intersects(host.image().figureOnScreen())) << talk_rect;
  EXPECT_FALSE(key.window()->geometry().intersects(character->geometry()))
      << key.window()->geometry();
  EXPECT_NE(key.window()->pos(), entry.window()->pos());
  EXPECT_TRUE(screenArea().contains(talk_rect));
  entry.close();
  key.close();
  // With the balloon dismissed, the talk entry opens beside the character.
  balloon->close();
  entry.show();
  EXPECT_FALSE(entry.window()->geometry().intersects(character->geometry()))
      << entry.window()->geometry();
  entry.close();
}

TEST_F(DeskTest, TheBalloonFollowsTheHeadWhenTheCharactersSizeChanges) {
  for (int scale : {150, 60, 100}) {
    SCOPED_TRACE(scale);
    Settings s = host_.host().settings();
    s.scale = scale;
    ASSERT_TRUE(host_.host().applySettings(s).empty());
    const QRect body = host_.talk().frame()->bodyRect().translated(balloon()->pos());
    EXPECT_FALSE(body.intersects(figure())) << body << " over " << figure();
    // Where it would be put for the figure as it is now: nothing stale.
    const QPoint placed = balloon()->pos();
    layout().placeBalloon();
    EXPECT_EQ(balloon()->pos(), placed);
  }
}

TEST_F(DeskTest, PositionsAreSavedPerScreenWhenADragEnds) {
  character()->move(30, screenArea().top() + 20);
  balloon()->move(balloon()->pos() + QPoint(12, 8));
  EXPECT_TRUE(test::processEventsUntil(
      [&] { return dataFile().find("window_positions") != std::string::npos; }));
  const WindowPositions stored = host_.host().windowPositions();
  ASSERT_EQ(stored.entries.size(), 1u);
  const ScreenPosition& p = stored.entries[0];
  EXPECT_EQ(p.screen, QGuiApplication::primaryScreen()->name().toStdString());
  EXPECT_EQ(QPoint(p.x, p.y), QPoint(30, screenArea().top() + 20));
  EXPECT_EQ(QPoint(p.balloon_dx, p.balloon_dy), QPoint(12, 8));
}

TEST(DeskRestore, StoredPositionsComeBackAndAMissingScreenFallsBackOntoTheNearest) {
  const std::string screen = QGuiApplication::primaryScreen()->name().toStdString();
  const QRect area = screenArea();
  struct Case {
    const char* name;
    std::string positions;
    QPoint character;
    QPoint offset;
  } cases[] = {
      {"on this screen", screen + "=40,50,5,6", {40, 50}, {5, 6}},
      {"this screen's entry wins over a missing one's",
       "gone=9000,9000,1,1;" + screen + "=40,50,5,6",
       {40, 50},
       {5, 6}},
      {"only a removed screen's: onto the nearest screen",
       "gone=9000,9000,1,1",
       {area.right() + 1 - 500, area.bottom() + 1 - 500},
       {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrontEndHost host("sk-test", withData("window_positions: \"" + c.positions + "\"\n"));
    EXPECT_EQ(host.image().window()->pos(), c.character);
    EXPECT_EQ(frontEnd(host).deskLayout()->balloonOffset(), c.offset);
    EXPECT_TRUE(area.contains(host.talk().window()->geometry()));
  }
}

TEST_F(DeskTest, TheTrayMenuIsTheContextMenuWithShowHide) {
  TrayIcon* tray = frontEnd(host_).tray();
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(tray->shown()) << "offscreen has no tray";
  std::unique_ptr<QMenu> context = host_.image().imageView()->createContextMenu();
  tray->rebuildMenu();
  QStringList tray_items, context_items;
  for (QAction* a : tray->menu()->actions())
    if (!a->isSeparator()) tray_items << a->text();
  for (QAction* a : context->actions())
    if (!a->isSeparator()) context_items << a->text();
  ASSERT_FALSE(tray_items.isEmpty());
  EXPECT_EQ(tray_items.front(), "表示/隠す");
  EXPECT_EQ(tray_items.mid(1), context_items);
  // Rebuilt before each opening, without leaving the old ghost submenus behind.
  tray->rebuildMenu();
  EXPECT_EQ(tray->menu()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 1);

  // 表示/隠す hides the character and its balloon; an update keeps the balloon hidden.
  tray->menu()->actions().front()->trigger();
  EXPECT_FALSE(character()->isVisible());
  EXPECT_FALSE(balloon()->isVisible());
  host_.talk().updateTalkLabel_("隠れている間の返事");
  EXPECT_FALSE(balloon()->isVisible());
  EXPECT_FALSE(host_.talk().balloonClosed()) << "no interval talk while hidden";
  // A click on the icon shows both again.
  frontEnd(host_).showCharacter();
  EXPECT_TRUE(character()->isVisible());
  EXPECT_TRUE(balloon()->isVisible());
}

TEST(FirstStartCancel, WithoutATrayEndsTheProgramOnlyBeforeTheBoot) {
  FrontEndHost host(std::nullopt, withData("scale: 50\n"));
  auto& front = dynamic_cast<test::TestFrontEnd&>(host.host().frontEnd());
  TextEntryWindowController& dialog = host.apiKey().textEntryWindowController();
  ASSERT_TRUE(dialog.window()->isVisible());
  EXPECT_FALSE(dialog.window()->geometry().intersects(host.image().window()->geometry()));
  const std::string said =
      test::captureOutput([&] { QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton); }).err;
  EXPECT_EQ(front.quits, 1);
  EXPECT_NE(said.find("start ostrelle again"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  // Once booted, Cancel only closes the dialog.
  host.apiKey().registerApiKey_("sk-late");
  host.settle(1);
  host.apiKey().show();
  QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
  EXPECT_EQ(front.quits, 1);
  EXPECT_FALSE(dialog.window()->isVisible());
}

class SettingsWindowTest : public DeskTest {
 protected:
  void SetUp() override {
    frontEnd(host_).openSettings();
    window_ = frontEnd(host_).settingsWindow();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->isVisible());
  }
  void type(QLineEdit* field, const QString& text) {
    field->setText(text);
    field->setModified(true);
    emit field->editingFinished();
  }
  SettingsWindow* window_ = nullptr;
};

TEST_F(SettingsWindowTest, ShowsTheSettingsAndWritesEachChangeAtOnce) {
  EXPECT_EQ(window_->scaleField()->value(), 100);
  EXPECT_EQ(window_->opacityField()->value(), 100);
  EXPECT_EQ(window_->typingField()->value(), 100);
  EXPECT_TRUE(window_->intervalTalkBox()->isChecked());
  EXPECT_TRUE(window_->baseUrlField()->text().isEmpty());

  type(window_->baseUrlField(), "http://127.0.0.1:8080/v1");
  type(window_->modelField(), "local-model");
  window_->scaleField()->setValue(150);
  window_->keepConversationBox()->setChecked(true);
  EXPECT_FALSE(window_->memoryBox()->isChecked());
  window_->memoryBox()->setChecked(true);
  window_->nativeWaylandBox()->setChecked(true);  // read at the next start
  EXPECT_TRUE(window_->messageLabel()->text().isEmpty())
      << window_->messageLabel()->text().toStdString();
  const Settings stored = storedSettings();
  EXPECT_EQ(stored.base_url, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(stored.model, "local-model");
  EXPECT_EQ(stored.scale, 150);
  EXPECT_TRUE(stored.keep_conversation);
  EXPECT_TRUE(stored.memory);
  EXPECT_TRUE(stored.native_wayland);
  // Applied at once: the character is half as large again, its feet where they were.
  const QRect frame = character()->geometry();
  EXPECT_EQ(frame.size(), QSize(750, 750));
  EXPECT_EQ(frame.bottom(), platform::screenRect({0, 0, 500, 500}).bottom());
}

TEST_F(SettingsWindowTest, StartAtLoginWritesTheAutostartEntryAndShowsAFailure) {
  test::TempDir config;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  const std::filesystem::path entry = config.path() / "autostart" / "ostrelle.desktop";
  window_->startAtLoginBox()->setChecked(true);
  EXPECT_TRUE(std::filesystem::exists(entry));
  window_->startAtLoginBox()->setChecked(false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(window_->messageLabel()->text().isEmpty());

  // The folder's place is taken by a file: the window says why and shows what holds.
  std::filesystem::remove_all(config.path() / "autostart");
  test::writeFile(config.path() / "autostart", "not a folder");
  window_->startAtLoginBox()->setChecked(true);
  EXPECT_TRUE(
      window_->messageLabel()->text().startsWith("ログイン時に起動するよう設定できませんでした"))
      << window_->messageLabel()->text().toStdString();
  EXPECT_FALSE(window_->startAtLoginBox()->isChecked());
}

TEST_F(SettingsWindowTest, RefusesWhatCannotBeUsedAndWritesNothing) {
  window_->scaleField()->setValue(120);
  const std::string before = dataFile();
  type(window_->baseUrlField(), "ftp://example.org");
  EXPECT_NE(window_->messageLabel()->text().indexOf("http://"), -1);
  EXPECT_EQ(dataFile(), before);
  EXPECT_EQ(host_.host().settings().base_url, std::nullopt);
  // Out of range straight to the host: refused with its message, nothing written.
  Settings too_large = host_.host().settings();
  too_large.scale = 300;
  const std::vector<std::string> notices = host_.host().applySettings(too_large);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("大きさ"), std::string::npos);
  EXPECT_EQ(dataFile(), before);
  EXPECT_EQ(character()->width(), 600);
}

TEST_F(SettingsWindowTest, AnEditedKeyIsRegisteredEvenEmptyAndNeverShown) {
  EXPECT_EQ(window_->keyField()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(window_->keyField()->text().isEmpty());
  emit window_->keyField()->editingFinished();  // not edited: nothing registered
  EXPECT_EQ(host_.credentials().key, "sk-test");
  type(window_->keyField(), "sk-new");
  EXPECT_EQ(host_.credentials().key, "sk-new");
  EXPECT_TRUE(window_->keyField()->text().isEmpty());
  type(window_->keyField(), "");
  EXPECT_EQ(host_.credentials().key, "");
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(DeskTest, OnlyThePicturesOpaquePixelsTakeClicksUnlessClickThroughIsOn) {
  DraggableImageView* view = host_.image().imageView();
  // The test picture: a 20-point square in a transparent frame, drawn at the window's centre.
  EXPECT_EQ(view->pictureShape().boundingRect(), QRect(245, 245, 10, 10));
  EXPECT_FALSE(view->pictureShape().contains(QPoint(5, 5)));

  std::unique_ptr<QMenu> menu = view->createContextMenu();
  QAction* through = menu->actions().at(5);
  ASSERT_EQ(through->text(), "クリックを透過");
  EXPECT_FALSE(through->isChecked());
  through->trigger();
  EXPECT_TRUE(host_.host().settings().click_through);
  EXPECT_TRUE(host_.image().clickThrough());
  EXPECT_TRUE(storedSettings().click_through) << dataFile();
  // Drawn fainter while clicks pass through; offscreen has no input shape, so the whole
  // window lets the clicks through.
  EXPECT_LT(view->opacity(), 1.0);
  EXPECT_TRUE(character()->windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_TRUE(character()->isVisible());
  // The way back is in every menu (the tray's too).
  std::unique_ptr<QMenu> again = view->createContextMenu();
  EXPECT_TRUE(again->actions().at(5)->isChecked());
  again->actions().at(5)->trigger();
  EXPECT_FALSE(character()->windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_EQ(view->opacity(), 1.0);
}

TEST(CharacterAppearance, ScaleAndOpacityFromTheSettings) {
  FrontEndHost host("sk-test", withData("scale: 200\nopacity: 50\n"));
  DraggableWindow* window = host.image().window();
  // 1000 points at 200 %, but no larger than the screen, feet on it.
  const int side = std::min({1000, screenArea().width(), screenArea().height()});
  EXPECT_EQ(window->size(), QSize(side, side));
  EXPECT_TRUE(screenArea().contains(window->geometry())) << window->geometry();
  DraggableImageView* view = host.image().imageView();
  // The 40-pixel picture (20 points at 100 %) is drawn 40 points large: one pixel per point.
  const int centre = side / 2;
  EXPECT_EQ(view->pictureShape().boundingRect(), QRect(centre - 10, centre - 10, 20, 20));
  EXPECT_DOUBLE_EQ(view->opacity(), 0.5);
  const QImage drawn = view->grab().toImage();
  const int alpha = qAlpha(drawn.pixel(centre, centre));
  EXPECT_GT(alpha, 100);
  EXPECT_LT(alpha, 160);
}

}  // namespace
}  // namespace ostrelle
