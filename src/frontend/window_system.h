#pragma once
// Which window system the program runs on, decided before the application object is made.
//
// On a Wayland session a window may not place itself, keep itself above others or be moved by
// the program, so where X11 is reachable through XWayland the program runs there by default.
// An explicit QT_QPA_PLATFORM, or the user's choice of native Wayland, wins. Window-less: the
// caller passes the environment in and applies the answer.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrelle::platform {

// Reads one environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct WindowSystemChoice {
  // The value to give QT_QPA_PLATFORM before the application object is made; nothing leaves
  // the variable as it is (and Qt's own default applies).
  std::optional<std::string> platform;
  // One line for standard error saying what was chosen and why; empty: nothing to say.
  std::string notice;
};

// `nativeWayland` reads the user's setting asking for native Wayland; it is called only on a
// Wayland session where nothing else decides (the data file is not read twice elsewhere).
WindowSystemChoice chooseWindowSystem(const EnvironmentLookup& env,
                                      const std::function<bool()>& nativeWayland);

// The process's own environment.
EnvironmentLookup processEnvironment();

// Reads the environment and the setting, sets QT_QPA_PLATFORM when X11 is chosen and writes
// the notice to standard error. Call before the application object exists.
void applyWindowSystemChoice(const std::function<bool()>& nativeWayland);

// After the application object exists: whether windows run natively on Wayland, where the
// compositor places them and keeps none above by request.
bool onNativeWayland();

// For the settings window: what native Wayland cannot do, when the program runs there;
// else nothing.
std::optional<std::string> nativeWaylandLimits();
// The label of the setting that chooses native Wayland.
inline constexpr char kNativeWaylandLabel[] =
    "Wayland のセッションで XWayland を使わずに動かす (次回の起動から)";

}  // namespace ostrelle::platform
