// What the menus and the settings window say: one name and one sense for interval talk, the
// current ghost marked, a number out of range refused with the reason, and a manual page that
// lists the menu as it is.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <sstream>

#include "frontend/draggable_image_view.h"
#include "frontend/settings_window.h"
#include "frontend_fixture.h"
#include "stores/general_data.h"

namespace ostrelle {
namespace {

using test::FrontEndHost;

// The reference form of dynamic_cast throws std::bad_cast when the host runs another kind of front
// end, so a wrong fixture ends the test at once instead of handing on a null pointer.
QtFrontEnd& frontEnd(FrontEndHost& host) {
  return dynamic_cast<QtFrontEnd&>(host.host().frontEnd());
}

// Menu and window are tied together by text: the label beside the check box is what the menu item
// must read, so renaming one without the other fails here.
TEST(Wording, IntervalTalkHasOneNameAndOneSenseInTheMenuAndTheSettingsWindow) {
  FrontEndHost host;
  frontEnd(host).openSettings();
  SettingsWindow* window = frontEnd(host).settingsWindow();
  // The row's label, in whichever form of the window holds the box.
  QLabel* label = nullptr;
  // labelForField gives null for a form that does not hold the box, so the search goes on until
  // one form yields a label.
  for (auto* form : window->findChildren<QFormLayout*>())
    if (!label) label = qobject_cast<QLabel*>(form->labelForField(window->intervalTalkBox()));
  ASSERT_NE(label, nullptr);
  // The first trigger must leave the setting off and the second must turn it on again, so the test
  // counts on interval talk being on when the host starts.
  for (const bool on : {false, true}) {
    std::unique_ptr<QMenu> menu = host.image().imageView()->createContextMenu();
    QAction* item = nullptr;
    for (QAction* action : menu->actions())
      if (action->text() == label->text()) item = action;
    ASSERT_NE(item, nullptr) << label->text().toStdString();
    item->trigger();
    window->open();  // filled anew from the settings
    EXPECT_EQ(window->intervalTalkBox()->isChecked(), on);
    EXPECT_EQ(host.host().settings().interval_talk, on);
  }
  window->hide();
}

TEST(Wording, TheGhostMenuMarksTheCurrentGhost) {
  FrontEndHost host;
  // Builds a new menu at each call and returns the path stored in every checked entry. A list, not
  // the first match, makes two marks fail the comparison just as none does.
  auto checked = [&] {
    std::unique_ptr<QMenu> menu = host.image().imageView()->createContextMenu();
    std::vector<std::string> out;
    // The ghost submenu is found by its place, index 3, and separators count as actions too. An
    // item put in before it moves the index.
    for (QAction* ghost : menu->actions().at(3)->menu()->actions())
      if (ghost->isChecked()) out.push_back(ghost->data().toString().toStdString());
    return out;
  };
  EXPECT_EQ(checked(), std::vector<std::string>{host.host().ghost()->path()});
  // Index 2 here and index 2 in the submenu below must be the same ghost, so the submenu has to
  // keep the order of the catalogue.
  const std::string sample = host.host().getGhostInfos().at(2).first;
  std::unique_ptr<QMenu> menu = host.image().imageView()->createContextMenu();
  menu->actions().at(3)->menu()->actions().at(2)->trigger();
  host.settle(2);
  EXPECT_EQ(checked(), std::vector<std::string>{sample});
}

TEST(Wording, ANumberOutOfRangeIsPutBackWithTheReason) {
  FrontEndHost host;
  frontEnd(host).openSettings();
  SettingsWindow* window = frontEnd(host).settingsWindow();
  // A missing file reads as "", so the comparison also works before anything was saved, and a
  // refused number that creates the file is noticed.
  const auto stored = [&] {
    const auto file = host.savedir() / "data.yaml";
    return std::filesystem::exists(file) ? test::readFile(file) : std::string();
  };
  struct Case {
    QSpinBox* field;
    const char* typed;
    const char* says;
  } cases[] = {
      {window->scaleField(), "300", "大きさは 50〜200 %"},
      {window->scaleField(), "30", "大きさは 50〜200 %"},
      {window->opacityField(), "10", "不透明度は 30〜100 %"},
      {window->typingField(), "5000", "文字の表示間隔は 0〜1000 ミリ秒"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    window->open();
    // Read after open() has filled the fields, so this is the value the refusal must bring back.
    const int before = c.field->value();
    const std::string before_file = stored();
    c.field->setFocus();
    // Without the selection the keys would be inserted into the number already there instead of
    // replacing it.
    c.field->selectAll();
    QTest::keyClicks(c.field, c.typed);
    QTest::keyClick(c.field, Qt::Key_Return);
    const QString said = window->messageLabel()->text();
    EXPECT_TRUE(said.contains(QString::fromUtf8(c.says))) << said.toStdString();
    // The message must repeat the number as typed as well as the range: for "300" it holds both
    // 300 and 50〜200.
    EXPECT_TRUE(said.contains(QString::fromUtf8(c.typed))) << said.toStdString();
    EXPECT_EQ(c.field->value(), before);
    EXPECT_EQ(stored(), before_file);
  }
  // A number in range still applies at once, and the reason goes.
  window->scaleField()->selectAll();
  QTest::keyClicks(window->scaleField(), "120");
  QTest::keyClick(window->scaleField(), Qt::Key_Return);
  EXPECT_EQ(host.host().settings().scale, 120);
  EXPECT_TRUE(window->messageLabel()->text().isEmpty());
  window->hide();
}

// The items of the manual page's MENU section: each ".TP" is followed by ".B <title>".
std::vector<std::string> manualMenu() {
  std::istringstream in(test::readFile(test::sourceDir() / "packaging/man/ostrelle.1"));
  std::vector<std::string> items;
  bool in_menu = false;
  bool after_tp = false;
  for (std::string line; std::getline(in, line);) {
    // Each heading decides anew, so the section starts at exactly ".SH MENU" and ends at the next
    // ".SH" line.
    if (line.starts_with(".SH")) in_menu = line == ".SH MENU";
    if (!in_menu) continue;
    // Cuts the three characters of ".B ", so ".B Quit" would give "Quit".
    if (after_tp && line.starts_with(".B ")) items.push_back(line.substr(3));
    // Set after the test above, so the flag speaks of the line before: bold text inside a
    // description is not taken for an item.
    after_tp = line == ".TP";
  }
  return items;
}

TEST(Wording, TheManualPageListsTheMenuAsItIs) {
  FrontEndHost host;
  std::unique_ptr<QMenu> menu = host.image().imageView()->createContextMenu();
  std::vector<std::string> items;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) items.push_back(action->text().toStdString());
  // The vectors compare element by element, so the manual must keep the order of the menu as well
  // as its titles.
  EXPECT_EQ(manualMenu(), items);
}

}  // namespace
}  // namespace ostrelle
