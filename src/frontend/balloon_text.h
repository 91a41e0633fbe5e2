#pragma once
// The balloon's text as it is typed: each update carries the whole text shown so far, and
// the document is brought to it by appending what follows the text it already holds. Laying
// out the whole text again for every typed character cost more the longer the reply grew.
//
// A paragraph is laid out whole whenever a character joins it, so one long paragraph would
// still cost more with every character. Once the last paragraph fills several lines, it is
// cut into two blocks where one of its wrapped lines starts: the picture is the same (that
// line started there anyway), and only the last few lines are laid out again. These cuts
// live in the document alone; the text and its copies know nothing of them, and a change of
// width takes them out.

#include <QString>
#include <vector>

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
  // The text between two positions of the document (a selection), without the cuts.
  QString between(int start, int end) const;
  // When the width changed since the cuts were made (the balloon's size, its scroll bar
  // showing), the lines wrap elsewhere: the document is laid out anew from the text, without
  // cuts. True when it was (the document's text was set again). Inside set() (a change of
  // the text can show the scroll bar at once) it waits for set() to end.
  bool followWidth();

  // The scroll position that shows the end of the text in a view `view_height` high, and how
  // much to take off the view's top so that its first line is whole (0 when the whole text
  // fits). The last line stays whole; the cut-off part of the top line is left blank.
  struct Bottom {
    int y = 0;
    int top_gap = 0;
  };
  Bottom bottom(int view_height) const;

 private:
  // set() without the width checks around it: appends or replaces.
  bool change(const QString& text);
  // Cuts the last paragraph when it has grown to kCutAtLines lines.
  void cutLastParagraph();
  // The index in the text of a position in the document.
  int textIndex(int position) const;

  static constexpr int kCutAtLines = 6;

  QTextDocument* document_;
  QString text_;
  std::vector<int> cuts_;  // document positions of the block breaks put in, ascending
  double cut_width_ = 0;   // the text width the cuts were made at
  bool changing_ = false;  // inside set()
};

}  // namespace ostrelle
