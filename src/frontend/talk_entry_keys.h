#pragma once
// The talk entry's keys: Up and Down bring back the lines sent before (Up on the field's
// first line, Down on its last, as in a shell), and Escape stops the ghost's reply while it
// talks, or closes the entry otherwise.

#include <QObject>
#include <QString>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

class QPlainTextEdit;

namespace ostrelle {

// The last lines sent, newest last, and a place among them while the user goes through them.
class LineRecall {
 public:
  explicit LineRecall(std::size_t keep = 30) : keep_(keep) {}

  // A line was sent: kept, unless empty or the same as the newest; the place starts afresh.
  void remember(const QString& line);
  // The line before the place (from `draft`, the field's text, when the place is fresh:
  // it comes back past the newest line); nothing when there is none.
  std::optional<QString> older(const QString& draft);
  // The line after the place, the draft past the newest; nothing when at the draft.
  std::optional<QString> newer();
  const std::deque<QString>& lines() const { return lines_; }

 private:
  std::size_t keep_;
  std::deque<QString> lines_;
  std::size_t place_ = 0;  // lines_.size(): at the draft
  QString draft_;
};

class TalkEntryKeys : public QObject {
 public:
  struct Actions {
    std::function<bool()> talking;
    std::function<void()> stop;    // 「止める」
    std::function<void()> cancel;  // the entry's キャンセル
  };
  // Answers the keys of `field`; belongs to it.
  TalkEntryKeys(QPlainTextEdit* field, LineRecall& recall, Actions actions);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPlainTextEdit* field_;
  LineRecall& recall_;
  Actions actions_;
};

}  // namespace ostrelle
