/*
 * Lets the talk entry recall sent lines and answer Escape. TalkEntryKeys filters the field's key
 * events and asks LineRecall for the text to show, while LineRecall keeps the lines, the place
 * among them and the unsent draft. Keys it does not handle go on to the field.
 */
#include "frontend/talk_entry_keys.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

namespace ostrelle {

void LineRecall::remember(const QString& line) {
  // Only the newest line is compared: a, b, b is kept as a, b, but a, b, a is kept whole.
  if (!line.isEmpty() && (lines_.empty() || lines_.back() != line)) {
    lines_.push_back(line);
    if (lines_.size() > keep_) lines_.pop_front();
  }
  // Set after the list has changed size, since the place equal to the size means the draft.
  place_ = lines_.size();
  draft_.clear();
}

std::optional<QString> LineRecall::older(const QString& draft) {
  if (place_ == 0) return std::nullopt;
  // The draft is saved only on leaving it, so edits to a recalled line are not kept. With lines a,
  // b and draft x, older() gives b, a, then nothing; newer() then gives b, then x.
  if (place_ == lines_.size()) draft_ = draft;
  return lines_[--place_];
}

std::optional<QString> LineRecall::newer() {
  if (place_ >= lines_.size()) return std::nullopt;
  ++place_;
  return place_ == lines_.size() ? draft_ : lines_[place_];
}

namespace {

// Whether the field's cursor stands on its first (or last) line as shown, wrapped lines
// counted.
bool onEdgeLine(const QPlainTextEdit& field, bool first) {
  const QTextCursor cursor = field.textCursor();
  const QTextBlock block = cursor.block();
  const QTextLayout* layout = block.layout();
  // A block is a whole paragraph, which may wrap. On the middle one of three wrapped lines neither
  // edge matches, so the arrow moves the cursor as usual.
  if (first && block != field.document()->firstBlock()) return false;
  if (!first && block != field.document()->lastBlock()) return false;
  if (!layout || layout->lineCount() == 0) return true;
  const int line = layout->lineForTextPosition(cursor.positionInBlock()).lineNumber();
  return first ? line <= 0 : line < 0 || line == layout->lineCount() - 1;
}

void replaceText(QPlainTextEdit& field, const QString& text) {
  field.setPlainText(text);
  // setPlainText() leaves the cursor at the start; at the end, typing continues the line.
  field.moveCursor(QTextCursor::End);
}

}  // namespace

// The field is the parent and deletes this object. `recall` is held by reference and must outlive
// it.
TalkEntryKeys::TalkEntryKeys(QPlainTextEdit* field, LineRecall& recall, Actions actions)
    : QObject(field), field_(field), recall_(recall), actions_(std::move(actions)) {
  field->installEventFilter(this);
}

bool TalkEntryKeys::eventFilter(QObject* /*watched*/, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Shift+Up and the like stay with the field. The keypad flag is let through because macOS sets
  // it for arrow keys.
  if (key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier)) return false;
  if (key->key() == Qt::Key_Escape) {
    // Ours before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride) {
      // Accepting the override makes Qt send Escape as an ordinary key press, where the action
      // runs once.
      event->accept();
      return true;
    }
    if (actions_.talking && actions_.talking()) {
      if (actions_.stop) actions_.stop();
    } else if (actions_.cancel) {
      actions_.cancel();
    }
    return true;
  }
  if (event->type() != QEvent::KeyPress) return false;
  if (key->key() == Qt::Key_Up && onEdgeLine(*field_, true)) {
    if (auto line = recall_.older(field_->toPlainText())) replaceText(*field_, *line);
    // Taken even when there is no older line, so the field does not act on it.
    return true;
  }
  if (key->key() == Qt::Key_Down && onEdgeLine(*field_, false)) {
    if (auto line = recall_.newer()) replaceText(*field_, *line);
    return true;
  }
  return false;
}

}  // namespace ostrelle
