#pragma once
// The user's settings among the general data (data.yaml), typed, with their defaults and
// ranges. An entry that is absent gives its default, which is the program's behaviour from
// before the setting existed. An entry that cannot be read as its kind, or lies outside its
// range, also gives the default (or the nearest allowed value) with one line on standard
// error: a hand-edited data.yaml never stops the program.

#include <optional>
#include <string>
#include <string_view>

#include "stores/voice_settings.h"

namespace ostrelle {

class GeneralData;

struct Settings {
  // Seconds per character typed once the stream has ended; 0 types the rest at once.
  double typing_interval = 0.1;
  // Whether what has arrived of a reply shows at once when its stream ends (off: the rest is
  // typed at typing_interval, as while it streams).
  bool show_rest_at_once = false;
  // Whether the ghost boot continues the stored conversation instead of starting afresh.
  bool keep_conversation = false;
  // Whether each ghost keeps a long-term memory that its requests carry.
  bool memory = false;
  // Whether the ghost speaks up by itself while the balloon is dismissed.
  bool interval_talk = true;
  // The character's size in percent of its natural size (kMinScale..kMaxScale).
  int scale = 100;
  // The character's opacity in percent (kMinOpacity..100).
  int opacity = 100;
  // Whether clicks pass through the whole character window.
  bool click_through = false;
  // Whether a Wayland session runs the windows natively on Wayland instead of on X11 through
  // XWayland; read once before the windows exist, so a change applies at the next start.
  bool native_wayland = false;
  // The chat service's base address; OPENAI_BASE_URL wins when set.
  std::optional<std::string> base_url{};
  // The model named in requests.
  std::optional<std::string> model{};
  // The voice (「声を出す」 and where the sound comes from).
  VoiceSettings voice{};

  static constexpr int kMinScale = 50;
  static constexpr int kMaxScale = 200;
  static constexpr int kMinOpacity = 30;
  static constexpr double kMaxTypingInterval = 1.0;

  bool operator==(const Settings&) const = default;

  // Why these settings cannot be used (Japanese, for the user), or nothing when they can: a
  // value out of its range, or a base address that checkBaseUrl refuses.
  std::optional<std::string> problem() const;

  static Settings read(const GeneralData& data);
  // Sets every entry that differs from what `data` gives today; entries equal to what is
  // read are left as they are, so an untouched setting stays absent.
  void write(GeneralData& data) const;
};

// Entry names in data.yaml.
inline constexpr std::string_view kTypingIntervalEntry = "typing_interval";
inline constexpr std::string_view kShowRestAtOnceEntry = "show_rest_at_once";
inline constexpr std::string_view kKeepConversationEntry = "keep_conversation";
inline constexpr std::string_view kMemoryEntry = "memory";
inline constexpr std::string_view kIntervalTalkEntry = "interval_talk";
inline constexpr std::string_view kScaleEntry = "scale";
inline constexpr std::string_view kOpacityEntry = "opacity";
inline constexpr std::string_view kClickThroughEntry = "click_through";
inline constexpr std::string_view kNativeWaylandEntry = "native_wayland";
inline constexpr std::string_view kBaseUrlEntry = "base_url";
inline constexpr std::string_view kModelEntry = "model";

// Why a base address cannot be used (Japanese, for the user), or nothing when it can: it must
// be an http:// or https:// address with a host.
std::optional<std::string> checkBaseUrl(std::string_view url);

}  // namespace ostrelle
