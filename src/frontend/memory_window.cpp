/*
 * Shows one ghost's memory for editing and passes the user's actions on to MemoryActions.
 * refresh() copies a state snapshot into the widgets and notes its folder; the handlers send that
 * folder with their requests, so they act on the ghost on display. The result goes to show(),
 * which reloads after success or displays the failure text. filling_ tells a refill from a user's
 * click.
 */
#include "frontend/memory_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "frontend/edit_actions.h"
#include "frontend/platform.h"

namespace ostrelle {

MemoryWindow::MemoryWindow(MemoryActions& memory) : QWidget(nullptr), memory_(memory) {
  setWindowTitle(QStringLiteral("思い出"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);  // above the character
  resize(560, 560);
  // question() blocks until answered, and anything but Yes, closing the box included, counts as
  // no.
  confirm_ = [this] {
    return QMessageBox::question(this, QStringLiteral("すべて忘れる"),
                                 QStringLiteral("このゴーストの思い出をすべて消します。"
                                                "元には戻せません。よろしいですか？")) ==
           QMessageBox::Yes;
  };
  build();
  addEditActions(this);
}

void MemoryWindow::build() {
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  aboutUser_ = new QPlainTextEdit(this);
  aboutUser_->setPlaceholderText(QStringLiteral("（まだありません）"));
  story_ = new QPlainTextEdit(this);
  story_->setPlaceholderText(QStringLiteral("（まだありません）"));
  save_ = new QPushButton(QStringLiteral("保存"), this);
  undo_ = new QPushButton(QStringLiteral("最後の自動更新を取り消す"), this);
  pause_ = new QCheckBox(QStringLiteral("更新を一時停止"), this);
  forget_ = new QPushButton(QStringLiteral("すべて忘れる"), this);
  auto* close = new QPushButton(QStringLiteral("閉じる"), this);
  message_ = new QLabel(this);
  message_->setWordWrap(true);
  message_->setStyleSheet(QStringLiteral("color: #b00020;"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(status_);
  layout->addWidget(new QLabel(QStringLiteral("あなたについて覚えていること"), this));
  layout->addWidget(aboutUser_, 1);
  layout->addWidget(new QLabel(QStringLiteral("これまでの物語"), this));
  // Stretch 2 against 1 gives the story about two thirds of the height the fields share.
  layout->addWidget(story_, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(save_);
  buttons->addWidget(undo_);
  buttons->addWidget(pause_);
  buttons->addStretch(1);
  buttons->addWidget(forget_);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  layout->addWidget(message_);

  QObject::connect(save_, &QPushButton::clicked, this, [this] {
    // Blanks at both ends are dropped, so a field of spaces alone is saved as empty text.
    show(memory_.saveMemory(ghost_folder_, {aboutUser_->toPlainText().trimmed().toStdString(),
                                            story_->toPlainText().trimmed().toStdString()}));
  });
  QObject::connect(undo_, &QPushButton::clicked, this,
                   [this] { show(memory_.undoMemoryUpdate(ghost_folder_)); });
  QObject::connect(pause_, &QCheckBox::toggled, this, [this](bool on) {
    // toggled also fires when refresh() changes the box; without the guard, loading a paused ghost
    // would send the pause straight back as a request.
    if (!filling_) show(memory_.pauseMemory(ghost_folder_, on));
  });
  QObject::connect(forget_, &QPushButton::clicked, this, [this] {
    // With no confirm function set, nothing is forgotten.
    if (confirm_ && confirm_()) show(memory_.forgetMemory(ghost_folder_));
  });
  QObject::connect(close, &QPushButton::clicked, this, [this] { hide(); });
}

void MemoryWindow::open() {
  // Reloading replaces unsaved typing, and a failure left from an earlier action is cleared before
  // the window comes to the front.
  refresh();
  message_->clear();
  platform::makeKeyAndOrderFront(this);
}

void MemoryWindow::refresh() {
  const MemoryState state = memory_.memoryState();
  filling_ = true;
  ghost_folder_ = state.ghost_folder;
  setWindowTitle(QStringLiteral("思い出 - ") + QString::fromStdString(state.ghost_name));
  aboutUser_->setPlainText(QString::fromStdString(state.memory.about_user));
  story_->setPlainText(QString::fromStdString(state.memory.story));
  undo_->setEnabled(state.can_undo);
  pause_->setChecked(state.paused);
  QString status;
  // The order decides when several states hold: memory that is both off and paused shows the text
  // for off.
  if (!state.enabled)
    status = QStringLiteral(
        "「思い出を残す」がオフです。オンにすると、この思い出が会話に使われ、"
        "更新されます。");
  else if (state.paused)
    status = QStringLiteral("更新を一時停止しています。この思い出は会話に使われます。");
  else if (state.updating)
    status = QStringLiteral("いま更新しています…");
  else
    status = QStringLiteral("ゴーストはこの思い出を覚えて話します。編集は次の会話から使われます。");
  status_->setText(status);
  filling_ = false;
}

// The name hides QWidget::show() for calls through this class; platform code still reaches that
// one through a QWidget pointer.
void MemoryWindow::show(const std::optional<std::string>& failure) {
  // A refused edit stays in the fields, for the user to shorten or mend.
  if (!failure) refresh();
  message_->setText(failure ? QString::fromStdString(*failure) : QString());
}

}  // namespace ostrelle
