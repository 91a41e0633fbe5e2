/*
 * Turns an existing text entry window into the API key dialog and works out where it opens. The
 * added widgets are children of the entry's window, so Qt deletes them with it, and the two lookup
 * functions find them by object name. Dress a dialog once: a second call would add another help
 * line and shift everything again.
 */
#include "frontend/key_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

#include "frontend/desk_geometry.h"
#include "frontend/text_entry_window_controller.h"

namespace ostrelle {

namespace {

constexpr const char* kHelpName = "keyDialogHelp";
constexpr const char* kSettingsName = "keyDialogSettings";
constexpr int kMargin = 20;
constexpr int kGap = 8;

}  // namespace

QString keyDialogHelp() {
  return QStringLiteral(
      "ostrelle のキャラクターは OpenAI のチャットサービスを使って話します。そのための "
      "APIキーを https://platform.openai.com/api-keys で作って入力してください。"
      "キーのいらないローカルの OpenAI 互換サーバーを使うときは、「設定」でアドレスと"
      "モデルを指定し、キーは空のまま送信できます。");
}

void dressKeyDialog(TextEntryWindowController& dialog, std::function<void()> openSettings) {
  QWidget* window = dialog.window();
  const int width = window->width();

  // A frame and a title from the window system, and a drawn border for a desktop without one.
  const bool visible = window->isVisible();
  // Replaces the entry's earlier flags as a whole rather than adding to them.
  window->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowStaysOnTopHint);
  // The entry's title, now shown, and whose dialog it is.
  window->setWindowTitle(QString::fromStdString(dialog.placeholder()) +
                         QStringLiteral(" - ostrelle"));

  auto* help = new QLabel(keyDialogHelp(), window);
  help->setObjectName(QString::fromLatin1(kHelpName));
  help->setWordWrap(true);
  help->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  // The width is fixed first, as the wrapped text's height is computed from it.
  help->setFixedWidth(width - 2 * kMargin);
  const int help_height = help->heightForWidth(help->width());
  help->setGeometry(kMargin, kMargin / 2, width - 2 * kMargin, help_height);

  // The entry's own views keep their places below the help line.
  const int shift = help_height + kMargin / 2 + kGap;
  // Runs before the button and border exist, so only the entry's own widgets move. A help height
  // of 60 gives a shift of 60 + 10 + 8 = 78.
  for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child != help) child->move(child->x(), child->y() + shift);
  window->resize(width, window->height() + shift);

  auto* settings = new QPushButton(QStringLiteral("設定…"), window);
  settings->setObjectName(QString::fromLatin1(kSettingsName));
  // Read after the shift, so both buttons stand on one row.
  if (QPushButton* cancel = dialog.cancelButton())
    settings->setGeometry(kMargin, cancel->y(), cancel->width(), cancel->height());
  settings->setToolTip(QStringLiteral("チャットサービスのアドレスとモデルを設定します"));
  QObject::connect(settings, &QPushButton::clicked, window, [open = std::move(openSettings)] {
    if (open) open();
  });

  auto* border = new QFrame(window);
  border->setFrameShape(QFrame::Box);
  border->setStyleSheet(QStringLiteral("color: #9a9a9a;"));
  // Sized after the resize, to frame the grown window, and lowered beneath its siblings so that it
  // covers none of them.
  border->setGeometry(window->rect());
  border->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  border->lower();

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  escape->setContext(Qt::WindowShortcut);
  // Holds a reference, so the controller must live as long as the shortcut can fire.
  QObject::connect(escape, &QShortcut::activated, window, [&dialog] { dialog.cancel_(); });
  if (visible) window->show();  // changing the flags hid it
}

QLabel* keyDialogHelpLabel(TextEntryWindowController& dialog) {
  return dialog.window()->findChild<QLabel*>(QString::fromLatin1(kHelpName));
}

QPushButton* keyDialogSettingsButton(TextEntryWindowController& dialog) {
  return dialog.window()->findChild<QPushButton*>(QString::fromLatin1(kSettingsName));
}

QRect keyDialogPlace(QSize size, const QRect& character, const QRect& area) {
  QRect place = geometry::besideRect(character, size, geometry::roomierSide(character, area), area);
  // The new top can push the lower edge out: a dialog 300 high at 900 ends at 1200 in an area 1080
  // high, so the clamp comes last.
  place.moveTop(character.top());
  return geometry::clampToArea(place, area);
}

}  // namespace ostrelle
