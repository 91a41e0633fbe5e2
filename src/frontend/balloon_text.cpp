#include "frontend/balloon_text.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace ostrelle {

BalloonText::BalloonText(QTextDocument* document) : document_(document) {
  document_->setUndoRedoEnabled(false);
}

bool BalloonText::set(const QString& text) {
  bool replaced = followWidth();
  changing_ = true;
  replaced = change(text) || replaced;
  changing_ = false;
  return followWidth() || replaced;
}

bool BalloonText::change(const QString& text) {
  if (text == text_) return false;
  if (!text_.isEmpty() && text.startsWith(text_)) {
    QTextCursor end(document_);
    end.movePosition(QTextCursor::End);
    end.insertText(text.mid(text_.size()));
    text_ = text;
    cutLastParagraph();
    return false;
  }
  document_->setPlainText(text);
  text_ = text;
  cuts_.clear();
  return true;
}

void BalloonText::cutLastParagraph() {
  if (document_->textWidth() <= 0) return;  // not wrapped yet: no lines to cut at
  const QTextBlock last = document_->lastBlock();
  document_->documentLayout()->blockBoundingRect(last);  // lays the paragraph out
  const QTextLayout* lines = last.layout();
  if (lines == nullptr || lines->lineCount() < kCutAtLines) return;
  // The cut goes where the line before the last starts: what is appended can move the start
  // of the last line (a character that may not begin a line takes the one before it along),
  // never that of the line before it.
  const int at = last.position() + lines->lineAt(lines->lineCount() - 2).textStart();
  QTextCursor cursor(document_);
  cursor.setPosition(at);
  cursor.insertBlock();
  cuts_.push_back(at);
  cut_width_ = document_->textWidth();
}

int BalloonText::textIndex(int position) const {
  int index = position;
  for (const int cut : cuts_)
    if (cut < position) --index;
  return std::clamp(index, 0, int(text_.size()));
}

QString BalloonText::between(int start, int end) const {
  const int from = textIndex(start);
  return text_.mid(from, textIndex(end) - from);
}

bool BalloonText::followWidth() {
  if (changing_ || cuts_.empty() || document_->textWidth() == cut_width_) return false;
  document_->setPlainText(text_);
  cuts_.clear();
  return true;
}

BalloonText::Bottom BalloonText::bottom(int view_height) const {
  QAbstractTextDocumentLayout* layout = document_->documentLayout();
  const double height = layout->documentSize().height();
  if (height <= view_height) return {};
  const double y = height - view_height;
  // The line that the view's top edge would cut, if any.
  const int position = layout->hitTest(QPointF(1, y), Qt::FuzzyHit);
  const QTextBlock block = document_->findBlock(position < 0 ? 0 : position);
  if (!block.isValid() || !block.layout()) return {int(std::lround(y)), 0};
  const double block_top = layout->blockBoundingRect(block).top();
  QTextLayout* lines = block.layout();
  for (int i = 0; i < lines->lineCount(); ++i) {
    const QRectF line = lines->lineAt(i).naturalTextRect().translated(0, block_top);
    if (line.bottom() <= y) continue;
    if (line.top() >= y) break;  // the top line starts at the edge: nothing is cut
    const int gap = int(std::ceil(line.bottom() - y));
    return {int(std::lround(y)) + gap, gap};
  }
  return {int(std::lround(y)), 0};
}

}  // namespace ostrelle
