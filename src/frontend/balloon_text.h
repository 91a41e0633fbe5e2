#pragma once
// The balloon's text as it is typed: each update carries the whole text shown so far, and
// the document is brought to it by appending what follows the text it already holds. Laying
// out the whole text again for every typed character cost more the longer the reply grew.

#include <QString>

class QTextDocument;

namespace ostrelle {

class BalloonText {
 public:
  // Works on `document` (plain text, no undo: a typed reply is never undone).
  explicit BalloonText(QTextDocument* document);

  // Makes the document hold `text`: appended to when `text` continues what it holds,
  // replaced otherwise. True when it was replaced.
  bool set(const QString& text);
  const QString& text() const { return text_; }

  // The scroll position that shows the end of the text in a view `view_height` high, and how
  // much to take off the view's top so that its first line is whole (0 when the whole text
  // fits). The last line stays whole; the cut-off part of the top line is left blank.
  struct Bottom {
    int y = 0;
    int top_gap = 0;
  };
  Bottom bottom(int view_height) const;

 private:
  QTextDocument* document_;
  QString text_;
};

}  // namespace ostrelle
