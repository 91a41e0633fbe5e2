// Where the windows stand, as pure arithmetic: the balloon's side and place, clamping to a
// screen's available area, and stored positions brought back onto today's screens.

#include <gtest/gtest.h>

#include "frontend/desk_geometry.h"

namespace ostrelle::geometry {
namespace {

// Checks the placement functions with fixed rectangles and hand-worked results, so no window or
// real display is needed. The tests run from plain clamping, through choosing a side and placing
// the balloon or an entry there, to restoring a stored rectangle. They share only this screen,
// whose origin is 0,0; a second area starting at x 1280 is used where the origin matters. Tables
// of named cases drive most of them, and the expected numbers fix the gaps and alignments as well
// as the clamping.
const QRect kScreen(0, 0, 1280, 800);

TEST(DeskGeometry, ClampToArea) {
  struct Case {
    const char* name;
    QRect rect;
    QRect expected;
  } cases[] = {
      {"inside stays", {100, 100, 300, 200}, {100, 100, 300, 200}},
      {"past the right edge", {1100, 100, 300, 200}, {980, 100, 300, 200}},
      {"past the bottom", {100, 700, 300, 200}, {100, 600, 300, 200}},
      {"above and left", {-50, -20, 300, 200}, {0, 0, 300, 200}},
      {"larger than the area keeps its corner inside", {-10, -10, 2000, 900}, {0, 0, 2000, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clamping moves the rectangle and never resizes it: past the right edge, x becomes 1280 - 300
    // = 980. When it is larger than the area, the left and top edges win, so the overflow falls to
    // the right and bottom.
    EXPECT_EQ(clampToArea(c.rect, kScreen), c.expected);
  }
  const QRect second(1280, 0, 1920, 1080);  // a second screen to the right
  // The area's own left edge is the limit, not zero: x 1200 comes up to 1280, while y 50 already
  // fits.
  EXPECT_EQ(clampToArea({1200, 50, 300, 200}, second), QRect(1280, 50, 300, 200));
}

TEST(DeskGeometry, TheBalloonStandsOnTheSideWithMoreRoom) {
  struct Case {
    const char* name;
    QRect character;
    Side side;
  } cases[] = {
      {"bottom left, as by default", {0, 300, 500, 500}, Side::kRight},
      {"at the right edge", {780, 300, 500, 500}, Side::kLeft},
      {"a tie goes right", {390, 300, 500, 500}, Side::kRight},
      {"just right of the middle", {400, 300, 500, 500}, Side::kLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The free widths on both sides are compared. At x 390 both are 390 and the tie goes right; at
    // x 400 there are 400 points on the left against 380 on the right.
    EXPECT_EQ(roomierSide(c.character, kScreen), c.side);
  }
}

TEST(DeskGeometry, BalloonBesideTheCharacterMovedByItsOffsetAndKeptOnScreen) {
  const QSize size(300, 200);
  struct Case {
    const char* name;
    QRect character;
    QPoint head;
    Side side;
    QPoint offset;
    QRect expected;
  } cases[] = {
      {"right of the character, top above the head",
       {0, 300, 500, 500},
       {250, 400},
       Side::kRight,
       {0, 0},
       {516, 370, 300, 200}},
      {"left of the character",
       {780, 300, 500, 500},
       {1030, 400},
       Side::kLeft,
       {0, 0},
       {464, 370, 300, 200}},
      {"an offset counts away from the character on the right",
       {0, 300, 500, 500},
       {250, 400},
       Side::kRight,
       {40, -30},
       {556, 340, 300, 200}},
      {"... and on the left",
       {780, 300, 500, 500},
       {1030, 400},
       Side::kLeft,
       {40, -30},
       {424, 340, 300, 200}},
      {"a head near the top keeps the balloon on screen",
       {0, 0, 500, 500},
       {250, 10},
       Side::kRight,
       {0, 0},
       {516, 0, 300, 200}},
      {"a head near the bottom too",
       {0, 300, 500, 500},
       {250, 780},
       Side::kRight,
       {0, 0},
       {516, 600, 300, 200}},
      {"an offset past the screen's edge is clamped",
       {0, 300, 500, 500},
       {250, 400},
       Side::kRight,
       {900, 0},
       {980, 370, 300, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The balloon stands 16 points from the character with its top 30 above the head: 500 + 16 =
    // 516 and 400 - 30 = 370. A positive x offset widens the gap on either side, so on the left
    // 780 - 16 - 300 - 40 = 424. Clamping comes last: 516 + 900 ends at 980.
    EXPECT_EQ(balloonRect(c.character, c.head, size, c.side, c.offset, kScreen), c.expected);
    // The offset a user's drag to an unclamped place means gives that place back.
    const QRect unclamped = balloonRect(c.character, c.head, size, c.side, c.offset, QRect());
    // The empty area above turns clamping off, which this round trip needs: 1416 gives back the
    // offset 900, whereas the clamped 980 would give only 464.
    EXPECT_EQ(balloonOffset(c.character, c.head, size, c.side, unclamped.topLeft()), c.offset);
  }
}

TEST(DeskGeometry, EntriesOpenBesideTheCharacterNotOverIt) {
  const QSize size(400, 100);
  // Unlike the balloon, an entry touches the character without a gap and shares its bottom edge: y
  // is 800 - 100 = 700. Staying on screen outranks not overlapping, as the last case shows, where
  // x 1500 is pulled back to 880, over the character.
  EXPECT_EQ(besideRect({0, 300, 500, 500}, size, Side::kRight, kScreen), QRect(500, 700, 400, 100));
  EXPECT_EQ(besideRect({780, 300, 500, 500}, size, Side::kLeft, kScreen),
            QRect(380, 700, 400, 100));
  // No room on that side: kept on screen.
  EXPECT_EQ(besideRect({1000, 300, 500, 500}, size, Side::kRight, kScreen),
            QRect(880, 700, 400, 100));
}

TEST(DeskGeometry, StoredPositionsComeBackOntoTodaysScreens) {
  const std::vector<QRect> two = {{0, 0, 1280, 800}, {1280, 0, 1920, 1040}};
  const std::vector<QRect> one = {{0, 0, 1280, 800}};
  struct Case {
    const char* name;
    QRect stored;
    const std::vector<QRect>* areas;
    QRect expected;
  } cases[] = {
      {"on the first screen stays", {100, 200, 500, 500}, &two, {100, 200, 500, 500}},
      {"on the second screen stays", {2000, 500, 500, 500}, &two, {2000, 500, 500, 500}},
      {"partly off a screen, its centre on it, stays",
       {2000, 700, 500, 500},
       &two,
       {2000, 700, 500, 500}},
      {"its centre below every screen comes up",
       {2000, 900, 500, 500},
       &two,
       {2000, 540, 500, 500}},
      {"on a removed screen falls back onto the nearest",
       {2000, 500, 500, 500},
       &one,
       {780, 300, 500, 500}},
      {"far above every screen", {100, -3000, 500, 500}, &one, {100, 0, 500, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The centre decides whether a position is kept. At y 700 it lies at 950, inside the height of
    // 1040, so the overhang stays; at y 900 it lies at 1150, so the rectangle is clamped to 1040 -
    // 500 = 540.
    EXPECT_EQ(restoreOntoAreas(c.stored, *c.areas), c.expected);
  }
  // The result is an index into the list given, so the same rectangle yields 1 or 0 depending on
  // which screens are present.
  EXPECT_EQ(nearestArea({2000, 500, 500, 500}, two), 1);
  EXPECT_EQ(nearestArea({2000, 500, 500, 500}, one), 0);
  // With no areas there is no valid index, so callers must check for -1 before using it.
  EXPECT_EQ(nearestArea({0, 0, 1, 1}, {}), -1);
  // Without any area to clamp to, the stored rectangle comes back unchanged.
  EXPECT_EQ(restoreOntoAreas({5, 5, 10, 10}, {}), QRect(5, 5, 10, 10));
}

}  // namespace
}  // namespace ostrelle::geometry
