#pragma once
// The balloon's sign that the ghost is thinking: a 「…」 after the text that grows and
// shrinks until the reply begins.

#include <QObject>
#include <QString>
#include <QTimer>

namespace ostrelle {

class ClickThroughTextView;

class ThinkingDots : public QObject {
 public:
  // Animates in `view`; belongs to `parent`.
  ThinkingDots(ClickThroughTextView* view, QObject* parent);

  // Shows the animated sign after `text` (`after_text`) or alone, keeping `text`.
  void start(const QString& text, bool after_text = true);
  // Ends the animation and shows the text it started with again (a request that ended
  // without a reply leaves the balloon as it was).
  void stop();
  bool running() const { return timer_.isActive(); }

  // The time between two frames of the animation.
  static constexpr int kFrameMilliseconds = 400;

 private:
  void showFrame();

  ClickThroughTextView* view_;
  QTimer timer_;
  QString text_;
  bool after_text_ = true;
  int frame_ = 0;
};

}  // namespace ostrelle
