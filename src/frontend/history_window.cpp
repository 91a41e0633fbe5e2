#include "frontend/history_window.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QListWidget>
#include <QTextBrowser>
#include <QWidget>

#include "frontend/platform.h"

namespace ostrelle {

namespace {

QString escaped(const std::string& text) {
  return QString::fromStdString(text).toHtmlEscaped().replace(QStringLiteral("\n"),
                                                              QStringLiteral("<br>"));
}

QString dateText(std::time_t start) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(start))
      .toString(QStringLiteral("yyyy年M月d日 H:mm"));
}

}  // namespace

HistoryWindow::HistoryWindow() : window_(std::make_unique<QWidget>()) {
  window_->setWindowTitle(QStringLiteral("会話の履歴"));
  window_->resize(720, 480);
  auto* layout = new QHBoxLayout(window_.get());
  list_ = new QListWidget(window_.get());
  list_->setMaximumWidth(280);
  view_ = new QTextBrowser(window_.get());
  view_->setReadOnly(true);
  list_->setAccessibleName(QStringLiteral("過去の会話"));
  list_->setAccessibleDescription(QStringLiteral("選ぶと右に会話の内容が表示されます。"));
  view_->setAccessibleName(QStringLiteral("会話の内容"));
  layout->addWidget(list_);
  layout->addWidget(view_, 1);
  QObject::connect(list_, &QListWidget::currentRowChanged, [this](int) { showSelected(); });
}

HistoryWindow::~HistoryWindow() = default;

QString HistoryWindow::listText(const PastConversation& conversation) {
  const QString date = dateText(conversation.start);
  if (!conversation.error.empty())
    return date + QStringLiteral("  読めません: ") + QString::fromStdString(conversation.error);
  const std::string title = transcriptTitle(conversation.lines);
  return date + QStringLiteral("  ") +
         (title.empty() ? QStringLiteral("（発言なし）") : QString::fromStdString(title));
}

QString HistoryWindow::readableHtml(const PastConversation& conversation) {
  if (!conversation.error.empty())
    return QStringLiteral("<p>この会話のファイルは読めません。</p><p>") +
           escaped(conversation.error) + QStringLiteral("</p>");
  QString html;
  for (const TranscriptLine& line : conversation.lines) {
    QString speaker;
    switch (line.speaker) {
      case TranscriptLine::Speaker::User:
        speaker = QStringLiteral("あなた");
        break;
      case TranscriptLine::Speaker::Ghost:
        speaker = QString::fromStdString(conversation.ghost_name);
        break;
      case TranscriptLine::Speaker::Other:
        speaker = QStringLiteral("その他");
        break;
    }
    html += QStringLiteral("<p><b>") + speaker.toHtmlEscaped() + QStringLiteral("</b>: ") +
            escaped(line.text);
    // The status block the ghost's prompts carry is folded away, with a mark where it was.
    if (line.status_folded)
      html += QStringLiteral(" <span style=\"color:#888888\">［ステータス省略］</span>");
    html += QStringLiteral("</p>");
  }
  return html.isEmpty() ? QStringLiteral("<p>（発言なし）</p>") : html;
}

void HistoryWindow::show(std::vector<PastConversation> history) {
  history_ = std::move(history);
  window_->setWindowTitle(history_.empty() || history_.front().ghost_name.empty()
                              ? QStringLiteral("会話の履歴")
                              : QStringLiteral("会話の履歴 — ") +
                                    QString::fromStdString(history_.front().ghost_name));
  list_->clear();
  for (const PastConversation& conversation : history_) {
    auto* item = new QListWidgetItem(listText(conversation), list_);
    if (!conversation.error.empty()) item->setForeground(QBrush(QColor(0xb0, 0x20, 0x20)));
  }
  if (history_.empty()) {
    view_->setHtml(QStringLiteral("<p>まだ過去の会話はありません。</p>"));
  } else {
    list_->setCurrentRow(0);
    showSelected();
  }
  platform::makeKeyAndOrderFront(window_.get());
}

void HistoryWindow::showSelected() {
  const int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(history_.size())) return;
  view_->setHtml(readableHtml(history_[static_cast<std::size_t>(row)]));
}

}  // namespace ostrelle
