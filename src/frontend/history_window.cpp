/*
 * Lists past conversations beside a view of the selected one, and narrows the list by a searched
 * word. Both show() and a search put their conversations into shown_ and call fillList, which
 * selects the first row; showSelected then turns that row into HTML. Rows of the list and indexes
 * of shown_ must therefore match. A search runs on its own thread and hands its result back to the
 * main thread, where a ticket number tells whether it is still wanted.
 */
#include "frontend/history_window.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPointer>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <thread>

#include "frontend/platform.h"
#include "host/host_actions.h"

namespace ostrelle {

namespace {

// Escaping comes first: done after the replacement, it would turn the inserted line breaks into
// visible text.
QString escaped(const std::string& text) {
  return QString::fromStdString(text).toHtmlEscaped().replace(QStringLiteral("\n"),
                                                              QStringLiteral("<br>"));
}

QString dateText(std::time_t start) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(start))
      .toString(QStringLiteral("yyyy年M月d日 H:mm"));
}

}  // namespace

HistoryWindow::HistoryWindow(HostActions& host)
    : host_(host), window_(std::make_unique<QWidget>()) {
  window_->setWindowTitle(QStringLiteral("会話の履歴"));
  window_->resize(720, 480);
  auto* layout = new QHBoxLayout(window_.get());
  auto* side = new QVBoxLayout();
  search_ = new QLineEdit(window_.get());
  search_->setPlaceholderText(QStringLiteral("言葉で探す"));
  search_->setClearButtonEnabled(true);
  search_->setAccessibleName(QStringLiteral("会話の履歴を検索"));
  list_ = new QListWidget(window_.get());
  list_->setAccessibleName(QStringLiteral("過去の会話"));
  side->addWidget(search_);
  side->addWidget(list_, 1);
  auto* sideWidget = new QWidget(window_.get());
  sideWidget->setLayout(side);
  sideWidget->setMaximumWidth(300);
  view_ = new QTextBrowser(window_.get());
  view_->setReadOnly(true);
  list_->setAccessibleName(QStringLiteral("過去の会話"));
  list_->setAccessibleDescription(QStringLiteral("選ぶと右に会話の内容が表示されます。"));
  view_->setAccessibleName(QStringLiteral("会話の内容"));
  layout->addWidget(sideWidget);
  layout->addWidget(view_, 1);
  QObject::connect(list_, &QListWidget::currentRowChanged, [this](int) { showSelected(); });
  // A search waits for a pause in typing, so each key does not start one.
  search_delay_ = new QTimer(window_.get());
  search_delay_->setSingleShot(true);
  search_delay_->setInterval(250);
  QObject::connect(search_delay_, &QTimer::timeout, [this] { startSearch(); });
  // Each change restarts the running timer: with keys at 0, 100 and 200 ms, a single search starts
  // at about 450 ms.
  QObject::connect(search_, &QLineEdit::textChanged, [this] { search_delay_->start(); });
}

// Defined here, where QWidget is a complete type, because the unique_ptr member needs that to
// delete the window.
HistoryWindow::~HistoryWindow() = default;

// The first that applies wins: the read error, the matching line, the title, then a placeholder
// for a conversation without one.
QString HistoryWindow::listText(const PastConversation& conversation) {
  const QString date = dateText(conversation.start);
  if (!conversation.error.empty())
    return date + QStringLiteral("  読めません: ") + QString::fromStdString(conversation.error);
  if (!conversation.match.empty())
    return date + QStringLiteral("  ") + QString::fromStdString(conversation.match);
  const std::string title = transcriptTitle(conversation.lines);
  return date + QStringLiteral("  ") +
         (title.empty() ? QStringLiteral("（発言なし）") : QString::fromStdString(title));
}

// An unreadable conversation becomes just its error. All text from the conversation is escaped
// before it enters the HTML, the ghost's name included, so that signs such as an angle bracket
// show as typed.
QString HistoryWindow::readableHtml(const PastConversation& conversation) {
  if (!conversation.error.empty())
    return QStringLiteral("<p>この会話のファイルは読めません。</p><p>") +
           escaped(conversation.error) + QStringLiteral("</p>");
  QString html;
  for (const TranscriptLine& line : conversation.lines) {
    if (line.speaker == TranscriptLine::Speaker::Event) {
      QString event;
      switch (line.event) {
        case TranscriptLine::EventKind::Boot:
          event = QStringLiteral("起動");
          break;
        case TranscriptLine::EventKind::Poke:
          event = QStringLiteral("つついた");
          break;
        case TranscriptLine::EventKind::Interval:
          event = QStringLiteral("ひとりごとの合図");
          break;
        // Event kinds without a wording of their own show the text of their line.
        default:
          event = QStringLiteral("できごと: ") + QString::fromStdString(line.text);
          break;
      }
      html += QStringLiteral("<p style=\"color:#888888\">（") + event.toHtmlEscaped() +
              QStringLiteral("）</p>");
      continue;
    }
    QString speaker;
    switch (line.speaker) {
      case TranscriptLine::Speaker::User:
        speaker = QStringLiteral("あなた");
        break;
      case TranscriptLine::Speaker::Ghost:
        speaker = QString::fromStdString(conversation.ghost_name);
        break;
      default:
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
  // Every line adds a paragraph, so empty HTML means a conversation without lines.
  return html.isEmpty() ? QStringLiteral("<p>（発言なし）</p>") : html;
}

void HistoryWindow::show(std::vector<PastConversation> history) {
  history_ = std::move(history);
  window_->setWindowTitle(history_.empty() || history_.front().ghost_name.empty()
                              ? QStringLiteral("会話の履歴")
                              : QStringLiteral("会話の履歴 — ") +
                                    QString::fromStdString(history_.front().ghost_name));
  // A search still running from before now holds an old ticket, so its result cannot replace the
  // fresh list.
  ++*search_ticket_;
  // Without the block, clearing the field would count as typing and start the search delay.
  search_->blockSignals(true);
  search_->clear();
  search_->blockSignals(false);
  shown_ = history_;
  fillList();
  platform::makeKeyAndOrderFront(window_.get());
}

// Rebuilds the list from shown_, which must be set first. Signals are blocked meanwhile, since a
// row change in a half-filled list would call showSelected with a row that does not yet match.
void HistoryWindow::fillList() {
  list_->blockSignals(true);
  list_->clear();
  for (const PastConversation& conversation : shown_) {
    auto* item = new QListWidgetItem(listText(conversation), list_);
    if (!conversation.error.empty()) item->setForeground(QBrush(QColor(0xb0, 0x20, 0x20)));
  }
  list_->blockSignals(false);
  if (shown_.empty()) {
    // An empty field means the whole history is empty; otherwise the search found nothing.
    view_->setHtml(search_->text().isEmpty() ? QStringLiteral("<p>まだ過去の会話はありません。</p>")
                                             : QStringLiteral("<p>見つかりませんでした。</p>"));
  } else {
    list_->setCurrentRow(0);
    showSelected();
  }
}

void HistoryWindow::startSearch() {
  // The ticket rises before the word is looked at, so emptying the field also drops a running
  // search. If search 4 is under way when search 5 starts, the result of 4 finds 5 in the counter
  // and is thrown away.
  const int ticket = ++*search_ticket_;
  const std::string word = search_->text().trimmed().toStdString();
  if (word.empty()) {
    shown_ = history_;
    fillList();
    return;
  }
  view_->setHtml(QStringLiteral("<p>探しています…</p>"));
  // The host outlives the window; a result that finds a newer search, or no window, is dropped.
  std::thread([host = &host_, word, ticket, tickets = search_ticket_,
               target = QPointer<QListWidget>(list_), this] {
    // Runs on the worker thread; the widgets and shown_ are touched only in the call queued to the
    // application's thread below.
    std::vector<PastConversation> found = host->searchHistory(word);
    QMetaObject::invokeMethod(
        qApp,
        [found = std::move(found), ticket, tickets, target, this]() mutable {
          // The list dies with the window, so a null `target` means `this` may be gone too; it has
          // to be tested before any member is used.
          if (!target || *tickets != ticket) return;
          shown_ = std::move(found);
          fillList();
        },
        Qt::QueuedConnection);
  }).detach();
}

void HistoryWindow::showSelected() {
  const int row = list_->currentRow();
  // The row is -1 when nothing is selected.
  if (row < 0 || row >= static_cast<int>(shown_.size())) return;
  // A reference into shown_, so a conversation read whole stays there and need not be read again
  // on the next selection. history_ keeps its own copy unchanged, and going back to it after a
  // search reads the file anew.
  PastConversation& selected = shown_[static_cast<std::size_t>(row)];
  if (!selected.whole) selected = host_.readPastConversation(selected);
  view_->setHtml(readableHtml(selected));
}

}  // namespace ostrelle
