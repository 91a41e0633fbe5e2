#pragma once
// Where the user left the character and its balloon, per screen: the character window's
// top-left corner on the virtual desktop (Qt's coordinates, in points) and the balloon's
// offset from its place beside the character. data.yaml keeps them as one text entry,
// `window_positions`, "<screen>=<x>,<y>,<dx>,<dy>" items joined by ";", the screen used
// last first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelle {

class GeneralData;

inline constexpr std::string_view kWindowPositionsEntry = "window_positions";

struct ScreenPosition {
  std::string screen;  // the screen's name as the window system gives it
  int x = 0;
  int y = 0;
  int balloon_dx = 0;
  int balloon_dy = 0;
  bool operator==(const ScreenPosition&) const = default;
};

struct WindowPositions {
  std::vector<ScreenPosition> entries;  // the screen used last first; one entry per screen

  // Items that cannot be read are left out, with one line on standard error.
  static WindowPositions parse(std::string_view text);
  std::string format() const;
  static WindowPositions read(const GeneralData& data);
  void write(GeneralData& data) const;

  // Puts `position` first, replacing the entry of its screen.
  void remember(ScreenPosition position);
  // The entry of the first screen in `entries` order that `present` lists.
  std::optional<ScreenPosition> firstOn(const std::vector<std::string>& present) const;

  bool operator==(const WindowPositions&) const = default;
};

}  // namespace ostrelle
