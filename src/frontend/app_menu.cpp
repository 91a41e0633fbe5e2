#include "frontend/app_menu.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "frontend/ghost_install_flow.h"
#include "host/host_actions.h"

namespace ostrelle {

std::string currentGhostFolder(const HostActions& host) {
  const std::shared_ptr<const Shell> shell = host.currentShell();
  // A shell is <ghost folder>/shell, read from the folder the catalogue lists.
  return shell ? std::filesystem::path(shell->path()).parent_path().string() : std::string();
}

namespace {

// Changes one setting through the host, as the settings window does, and tells the user what
// the host says (a setting that could not be written).
void changeSettings(MenuTarget& target, const std::function<void(Settings&)>& change) {
  Settings settings = target.menuHost().settings();
  change(settings);
  for (const std::string& notice : target.menuHost().applySettings(settings))
    target.tellUser(notice);
}

// Points of a ghost's name in the ghost menu, beyond which it is elided.
constexpr int kLongestGhostNameWidth = 320;

void addGhostMenu(QMenu& menu, MenuTarget& target) {
  // The submenu belongs to the menu and goes with it.
  auto* ghosts = new QMenu(QStringLiteral("ゴーストを切り替え"), &menu);
  const GhostMenuEntries entries = target.menuHost().ghostMenuEntries();
  const std::string current = currentGhostFolder(target.menuHost());
  for (const auto& [path, name] : entries.ghosts) {
    const auto broken =
        std::find_if(entries.broken.begin(), entries.broken.end(),
                     [&path = path](const BrokenGhost& b) { return b.path == path; });
    if (broken != entries.broken.end()) continue;
    // A long name would make the menu as wide as the screen: cut in its middle, whole in the tip.
    const QString full = QString::fromStdString(name);
    const QString shown =
        ghosts->fontMetrics().elidedText(full, Qt::ElideMiddle, kLongestGhostNameWidth);
    QAction* item = ghosts->addAction(shown + QStringLiteral("に切り替え"));
    if (shown != full) item->setToolTip(full);
    item->setData(QString::fromStdString(path));
    // The current ghost carries a check mark; choosing it is still a full switch.
    item->setCheckable(true);
    item->setChecked(path == current);
    // Before the key is known the host opens the key dialog instead of switching.
    QObject::connect(item, &QAction::triggered, &menu, [&target, path = path] {
      target.stopVoice();
      target.menuHost().switchGhost(path, [&target](std::optional<std::string> failure) {
        if (failure) target.tellUser(*failure);
      });
    });
  }
  // A ghost that does not load is named with the reason instead of being offered.
  if (!entries.broken.empty()) ghosts->addSeparator();
  for (const BrokenGhost& broken : entries.broken)
    ghosts
        ->addAction(QString::fromStdString(broken.name) + QStringLiteral("（読み込めません: ") +
                    QString::fromStdString(broken.finding) + QStringLiteral("）"))
        ->setEnabled(false);
  if (entries.problem) {
    // Shown, not hidden on stderr: the list may be out of date, and the user can mend it.
    ghosts->addSeparator();
    ghosts
        ->addAction(QStringLiteral("ゴーストの一覧を読み直せませんでした（前回の一覧です）: ") +
                    QString::fromStdString(*entries.problem))
        ->setEnabled(false);
  }
  menu.addMenu(ghosts);
}

void addStartAtLogin(QMenu& menu, MenuTarget& target) {
  QAction* item = menu.addAction(QStringLiteral("ログイン時に起動"));
  item->setCheckable(true);
  item->setChecked(target.menuHost().startsAtLogin());
  QObject::connect(item, &QAction::triggered, &menu, [&target](bool on) {
    if (auto failure = target.menuHost().setStartAtLogin(on)) target.tellUser(*failure);
  });
}

void addClickThrough(QMenu& menu, MenuTarget& target) {
  QAction* item = menu.addAction(QStringLiteral("クリックを透過"));
  item->setCheckable(true);
  item->setChecked(target.menuHost().settings().click_through);
  QObject::connect(item, &QAction::triggered, &menu, [&target](bool on) {
    changeSettings(target, [on](Settings& s) { s.click_through = on; });
  });
}

// The conversation's items: stop (enabled while the ghost talks), the history, the check
// items for keeping the conversation and for a quiet ghost, the memory window and its check
// item.
void addConversationItems(QMenu& menu, MenuTarget& target) {
  HostActions& host = target.menuHost();
  menu.addSeparator();
  QAction* stop = menu.addAction(QStringLiteral("止める"));
  stop->setEnabled(target.isTalking() || target.voiceSounding());
  QObject::connect(stop, &QAction::triggered, &menu, [&target] {
    target.stopTalking();
    target.stopVoice();
  });
  QAction* history = menu.addAction(QStringLiteral("会話の履歴"));
  QObject::connect(history, &QAction::triggered, &menu, [&target] { target.showHistory(); });
  QAction* keep = menu.addAction(QStringLiteral("会話を覚えておく"));
  keep->setCheckable(true);
  keep->setChecked(host.settings().keep_conversation);
  QObject::connect(keep, &QAction::toggled, &menu, [&target](bool on) {
    changeSettings(target, [on](Settings& s) { s.keep_conversation = on; });
  });
  // Named and checked as in the settings window: checked, the ghost speaks up by itself.
  QAction* talk = menu.addAction(QString::fromUtf8(kIntervalTalkTitle));
  talk->setCheckable(true);
  talk->setChecked(host.settings().interval_talk);
  QObject::connect(talk, &QAction::toggled, &menu, [&target](bool on) {
    changeSettings(target, [on](Settings& s) { s.interval_talk = on; });
  });
  QAction* memory = menu.addAction(QStringLiteral("思い出"));
  QObject::connect(memory, &QAction::triggered, &menu, [&target] { target.showMemory(); });
  QAction* remember = menu.addAction(QStringLiteral("思い出を残す"));
  remember->setCheckable(true);
  remember->setChecked(host.settings().memory);
  QObject::connect(remember, &QAction::toggled, &menu, [&target](bool on) {
    changeSettings(target, [on](Settings& s) { s.memory = on; });
  });
  QAction* voice = menu.addAction(QStringLiteral("声を出す"));
  voice->setCheckable(true);
  voice->setChecked(host.settings().voice.on);
  QObject::connect(voice, &QAction::toggled, &menu, [&target](bool on) {
    changeSettings(target, [on](Settings& s) { s.voice.on = on; });
  });
}

}  // namespace

void fillAppMenu(QMenu& menu, MenuTarget& target, MenuPlace place) {
  HostActions& host = target.menuHost();
  if (place == MenuPlace::kTray) {
    QAction* shown = menu.addAction(QStringLiteral("表示/隠す"));
    QObject::connect(shown, &QAction::triggered, &menu, [&target] { target.toggleShown(); });
    menu.addSeparator();
  }
  QAction* quit = menu.addAction(QStringLiteral("アプリの終了"));
  QObject::connect(quit, &QAction::triggered, &menu, [&host] { host.quit(); });
  QAction* send = menu.addAction(QStringLiteral("文章を送信"));
  QObject::connect(send, &QAction::triggered, &menu, [&target] { target.openTalkEntry(); });
  QAction* key = menu.addAction(QStringLiteral("APIキーを登録"));
  QObject::connect(key, &QAction::triggered, &menu, [&target] { target.openApiKeyDialog(); });
  addGhostMenu(menu, target);
  QAction* settings = menu.addAction(QStringLiteral("設定"));
  QObject::connect(settings, &QAction::triggered, &menu, [&target] { target.openSettings(); });
  addClickThrough(menu, target);
  addStartAtLogin(menu, target);
  addConversationItems(menu, target);
  // Last, so that the places of the items above stay as they were.
  menu.addSeparator();
  QAction* add = menu.addAction(QStringLiteral("ゴーストを追加…"));
  QObject::connect(add, &QAction::triggered, &menu,
                   [&target] { chooseAndInstallGhost(nullptr, target); });
}

}  // namespace ostrelle
