#pragma once
// The click rule shared by the character view and the talk balloon: a mouse-up is a click
// when it comes at the kept mouse-down's location in window coordinates, both coordinates
// exactly, and at most 0.2 seconds after it (0.2 itself counts).

#include <QPointF>
#include <optional>

namespace ostrelle {

class MouseDownRecord {
 public:
  static constexpr double kClickSeconds = 0.2;

  void keep(QPointF location_in_window, double time) {
    location_ = location_in_window;
    time_ = time;
  }
  // Only the location; the time follows (the window takes it after the drag request).
  void keepLocation(QPointF location_in_window) { location_ = location_in_window; }
  void keepTime(double time) { time_ = time; }

  bool isClick(QPointF up_location_in_window, double up_time) const {
    if (!location_) return false;  // no mouse-down seen here
    // Exactly the same point (QPointF's own == is fuzzy).
    if (up_location_in_window.x() != location_->x() || up_location_in_window.y() != location_->y())
      return false;
    // Clock values are large; allow a microsecond so that 0.2 exactly is not lost to
    // floating-point rounding.
    return up_time - time_ <= kClickSeconds + 1e-6;
  }

 private:
  std::optional<QPointF> location_;
  double time_ = 0;
};

}  // namespace ostrelle
