/*
 * Picks the Qt platform from the environment and the user's setting, and puts the answer into
 * QT_QPA_PLATFORM. chooseWindowSystem() only decides, through the lookup it is handed, and
 * applyWindowSystemChoice() feeds it the real environment and acts on the result. Qt reads the
 * variable when the application object is made, while onNativeWayland() asks that object
 * afterwards.
 */
#include "frontend/window_system.h"

#include <QGuiApplication>
#include <cstdlib>
#include <iostream>

namespace ostrelle::platform {

namespace {

// Set and not empty: an empty variable counts as unset, as it does for Qt and most clients.
std::optional<std::string> nonEmpty(const EnvironmentLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

WindowSystemChoice chooseWindowSystem(const EnvironmentLookup& env,
                                      const std::function<bool()>& nativeWayland) {
  const bool wayland_session =
      nonEmpty(env, "WAYLAND_DISPLAY") || env("XDG_SESSION_TYPE").value_or("") == "wayland";
  // Outside Wayland, or with an explicit platform, both members stay empty: nothing is set and
  // nothing is printed.
  if (!wayland_session || nonEmpty(env, "QT_QPA_PLATFORM")) return {};
  if (nativeWayland())
    return {std::nullopt,
            "ostrelle: Wayland session: running natively on Wayland, as the settings ask "
            "(the character is not kept above other windows everywhere)"};
  if (!nonEmpty(env, "DISPLAY"))
    return {std::nullopt,
            "ostrelle: Wayland session without XWayland (DISPLAY is not set): running natively "
            "on Wayland (the character is not kept above other windows everywhere)"};
  return {"xcb",
          "ostrelle: Wayland session: running on X11 through XWayland, so that the character "
          "keeps its place and stays above other windows (QT_QPA_PLATFORM=wayland or the "
          "setting native_wayland runs natively on Wayland)"};
}

EnvironmentLookup processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a zero byte, which getenv needs, hence the temporary string.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

void applyWindowSystemChoice(const std::function<bool()>& nativeWayland) {
  const WindowSystemChoice choice = chooseWindowSystem(processEnvironment(), nativeWayland);
  // The 1 overwrites: a QT_QPA_PLATFORM that is set but empty counts as unset above and must still
  // become "xcb".
  if (choice.platform) setenv("QT_QPA_PLATFORM", choice.platform->c_str(), 1);
  if (!choice.notice.empty()) std::cerr << choice.notice << '\n';
}

bool onNativeWayland() {
  // Compares the beginning only, so that variants such as "wayland-egl" count too.
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

std::optional<std::string> nativeWaylandLimits() {
  if (!onNativeWayland()) return std::nullopt;
  return "Wayland で直接動いています。キャラクターの位置はコンポジタが決めるため保存されず、"
         "ほかのウィンドウより前に保つこともできません (GNOME と KDE では、この設定を外すと "
         "XWayland で動き、どちらもできます)。";
}

}  // namespace ostrelle::platform
