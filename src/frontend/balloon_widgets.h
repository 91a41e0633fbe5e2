#pragma once
// The talk balloon's own widgets: the text view, which is also the balloon's surface for
// presses (drag, click rule), and the button with a pointing-hand cursor.

#include <QPushButton>
#include <QTextEdit>
#include <memory>

namespace ostrelle {

class BalloonText;

// The balloon's text: not editable; a press is also the balloon's (drag, click rule), and
// its context menu copies the text. It is its own scroll view.
class ClickThroughTextView : public QTextEdit {
 public:
  explicit ClickThroughTextView(QWidget* parent);
  ~ClickThroughTextView() override;
  // setString: — the whole text becomes `text` (appended to when it continues the text).
  void setString_(const QString& text);
  // The selection, or the whole text when nothing is selected, to the clipboard.
  void copyText();
  const BalloonText& balloonText() const { return *text_; }
  // Lays the text out anew when its width changed since it was typed (see BalloonText).
  void followWidth();
  // Leaves `gap` points blank above the text, where a cut line would show.
  void setTopGap(int gap);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setMargins();
  std::unique_ptr<BalloonText> text_;
};

// A button with the pointing-hand cursor while the pointer is over it.
class CursorChangingButton : public QPushButton {
 public:
  CursorChangingButton(const QString& title, QWidget* parent);
  ~CursorChangingButton() override;
  void resetCursorRects();
  void mouseEntered_();
  void mouseExited_();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool pushed_ = false;
};

}  // namespace ostrelle
