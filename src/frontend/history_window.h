#pragma once
// The window 「会話の履歴」: the current ghost's past conversations, newest first, by date and
// first line; the one selected is shown to read (who said what). Read-only.

#include <QString>
#include <memory>
#include <vector>

#include "conversation/transcript.h"

class QListWidget;
class QTextBrowser;
class QWidget;

namespace ostrelle {

class HistoryWindow {
 public:
  HistoryWindow();
  ~HistoryWindow();

  // Fills the list anew and shows the window in front, the newest conversation selected.
  void show(std::vector<PastConversation> history);

  QWidget* window() { return window_.get(); }
  QListWidget* list() { return list_; }
  QTextBrowser* view() { return view_; }

  // The list's text for a conversation: its date in local time and its first line, or why
  // its file cannot be read.
  static QString listText(const PastConversation& conversation);
  // The conversation as HTML: one paragraph per line, the speaker first.
  static QString readableHtml(const PastConversation& conversation);

 private:
  void showSelected();

  std::unique_ptr<QWidget> window_;
  QListWidget* list_ = nullptr;   // owned by the window
  QTextBrowser* view_ = nullptr;  // owned by the window
  std::vector<PastConversation> history_;
};

}  // namespace ostrelle
