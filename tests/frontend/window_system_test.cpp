// The choice of window system before the application object exists: X11 through XWayland on
// a Wayland session unless something asks for native Wayland; nothing changes elsewhere.

#include "frontend/window_system.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ostrelle::platform {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

// The returned lambda holds its own copy of the map, so it stays valid after a temporary such as
// the brace lists in the second test is gone. A missing name gives nullopt but a name set to ""
// gives an empty string, which lets the table tell unset from empty.
EnvironmentLookup lookupIn(const Environment& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    // The map's std::less<> comparator lets find take the string_view without building a
    // std::string.
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(WindowSystem, ChoosesXWaylandOnAWaylandSessionUnlessAskedOtherwise) {
  struct Case {
    const char* what;
    Environment env;
    bool setting;
    // nullopt expects no value to be chosen, also where the environment already holds one.
    std::optional<std::string> platform;  // what QT_QPA_PLATFORM becomes
    const char* notice;                   // a part of the line on standard error; "" none
  } cases[] = {
      {"Wayland with XWayland",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
       false,
       "xcb",
       "through XWayland"},
      {"only the session type says Wayland",
       {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}},
       false,
       "xcb",
       "through XWayland"},
      {"the setting asks for native Wayland",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
       true,
       std::nullopt,
       "as the settings ask"},
      {"no XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, std::nullopt, "without XWayland"},
      {"an empty DISPLAY is no XWayland",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}},
       false,
       std::nullopt,
       "without XWayland"},
      {"QT_QPA_PLATFORM=wayland wins",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
       false,
       std::nullopt,
       ""},
      {"any QT_QPA_PLATFORM wins",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}},
       true,
       std::nullopt,
       ""},
      {"an empty QT_QPA_PLATFORM counts as unset",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}},
       false,
       "xcb",
       "through XWayland"},
      {"an X11 session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, true, std::nullopt, ""},
      {"an empty WAYLAND_DISPLAY is no Wayland session",
       {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}},
       false,
       std::nullopt,
       ""},
  };
  for (const Case& c : cases) {
    const WindowSystemChoice choice =
        chooseWindowSystem(lookupIn(c.env), [&] { return c.setting; });
    EXPECT_EQ(choice.platform, c.platform) << c.what;
    // An empty notice needs its own exact check: find("") returns 0 on every string, so the search
    // below would pass whatever was printed.
    if (*c.notice == '\0')
      EXPECT_EQ(choice.notice, "") << c.what;
    else
      EXPECT_NE(choice.notice.find(c.notice), std::string::npos) << c.what << ": " << choice.notice;
  }
}

TEST(WindowSystem, ReadsTheSettingOnlyWhereItDecides) {
  // Counts calls of the lambda over the whole test; it is never reset, so the later expectations
  // are running totals.
  int reads = 0;
  auto setting = [&] {
    ++reads;
    return false;
  };
  chooseWindowSystem(lookupIn({{"DISPLAY", ":0"}}), setting);
  // Here the preset QT_QPA_PLATFORM settles the choice, and DISPLAY is missing as well.
  chooseWindowSystem(lookupIn({{"WAYLAND_DISPLAY", "w"}, {"QT_QPA_PLATFORM", "xcb"}}), setting);
  EXPECT_EQ(reads, 0);
  // With both displays present and no QT_QPA_PLATFORM the setting decides, so the total goes from
  // 0 to 1; a second read in this call would fail the test.
  chooseWindowSystem(lookupIn({{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}}), setting);
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace ostrelle::platform
