#pragma once
// The window 「会話の履歴」: the current ghost's past conversations, newest first, by date and
// title; the one selected is read whole and shown (who said what, events as events). A
// search field lists the conversations that contain a word, with the matching line; the
// search runs off the event loop. Read-only.

#include <QString>
#include <memory>
#include <vector>

#include "conversation/transcript.h"

class QLineEdit;
class QListWidget;
class QTextBrowser;
class QTimer;
class QWidget;

namespace ostrelle {

class HostActions;

class HistoryWindow {
 public:
  // `host` outlives the window.
  explicit HistoryWindow(HostActions& host);
  ~HistoryWindow();

  // Fills the list anew and shows the window in front, the newest conversation selected.
  void show(std::vector<PastConversation> history);

  QWidget* window() { return window_.get(); }
  QLineEdit* searchField() { return search_; }
  QListWidget* list() { return list_; }
  QTextBrowser* view() { return view_; }

  // The list's text for a conversation: its date in local time and its title (or, in search
  // results, the matching line), or why its file cannot be read.
  static QString listText(const PastConversation& conversation);
  // The conversation as HTML: one paragraph per line, the speaker first; events in grey.
  static QString readableHtml(const PastConversation& conversation);

 private:
  void showSelected();
  void fillList();
  void startSearch();

  HostActions& host_;
  std::unique_ptr<QWidget> window_;
  QLineEdit* search_ = nullptr;   // owned by the window
  QListWidget* list_ = nullptr;   // owned by the window
  QTextBrowser* view_ = nullptr;  // owned by the window
  QTimer* search_delay_ = nullptr;
  std::vector<PastConversation> history_;
  std::vector<PastConversation> shown_;  // history_, or the search's results
  std::shared_ptr<int> search_ticket_ = std::make_shared<int>(0);  // main thread
};

}  // namespace ostrelle
