/*
 * Turns entries of the general data into typed settings and back, and checks settings and base
 * addresses for the user. Reading starts from the defaults and lets each usable entry overwrite
 * its field; settingText filters out entries without text, and the typed readers judge the rest.
 * Writing first reads the same data again and touches just the entries whose effective value would
 * change. Reading repairs or ignores a bad value with a line on standard error, whereas problem
 * refuses it with a text for the user.
 */
#include "stores/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "stores/general_data.h"

namespace ostrelle {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, hence the cast for bytes above 0x7f.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void complain(std::string_view key, const std::string& value, std::string_view instead) {
  std::cerr << "ostrelle: data.yaml: " << key << ": \"" << value << "\" cannot be used; using "
            << instead << '\n';
}

// The text of a setting; nothing, with one line on standard error, when the entry holds
// no text: a list, a mapping, or null (`~`, `null`, nothing after the colon), which would
// otherwise be taken as the text "~" or passed over without a word.
std::optional<std::string> settingText(const GeneralData& data, std::string_view key,
                                       const std::string& instead) {
  const YamlNode* node = data.find(key);
  if (!node) return std::nullopt;
  if (!node->isScalar()) {
    std::cerr << "ostrelle: data.yaml: " << key << ": a "
              << (node->kind == YamlNode::Kind::Sequence ? "list" : "mapping")
              << " cannot be used; using " << instead << '\n';
    return std::nullopt;
  }
  const std::string l = lower(node->text);
  // Only a plain, untagged scalar counts as null: a quoted "null" or "~" is ordinary text and is
  // returned.
  if (node->style == YamlNode::Style::Plain && node->tag.empty() &&
      (node->text.empty() || node->text == "~" || l == "null")) {
    std::cerr << "ostrelle: data.yaml: " << key << ": null cannot be used; using " << instead
              << '\n';
    return std::nullopt;
  }
  return node->text;
}

void readBool(const GeneralData& data, std::string_view key, bool& out) {
  // out holds the default on entry and stays as it is unless the text is one of the known words,
  // so the messages can name it as the value in use.
  const std::optional<std::string> value = settingText(data, key, out ? "true" : "false");
  if (!value) return;
  const std::string v = lower(*value);
  if (v == "true" || v == "yes" || v == "on") {
    out = true;
  } else if (v == "false" || v == "no" || v == "off") {
    out = false;
  } else {
    complain(key, *value, out ? "true" : "false");
  }
}

// A whole decimal number, or nothing.
std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod must have used up the whole text, so "12px" is refused. NaN, the one value unequal to
  // itself, is refused too, because clamping would not bring it into range.
  if (end != text.c_str() + text.size() || value != value) return std::nullopt;
  return value;
}

template <class T>
void readNumber(const GeneralData& data, std::string_view key, T low, T high, T& out) {
  const std::optional<std::string> value = settingText(data, key, std::to_string(out));
  if (!value) return;
  const std::optional<double> n = number(*value);
  if (!n) {
    complain(key, *value, std::to_string(out));
    return;
  }
  // Clamped as a double before the conversion, since converting a number too large for an int is
  // undefined. A scale of 250 becomes 200, and 99.5 becomes 99; both differ from the number read
  // and are reported.
  const T clamped = static_cast<T>(std::clamp<double>(*n, low, high));
  if (clamped != *n) complain(key, *value, std::to_string(clamped));
  out = clamped;
}

std::string text(double value) {
  // A stream prints 0.1 where std::to_string would print 0.100000.
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

Settings Settings::read(const GeneralData& data) {
  Settings s;
  readNumber(data, kTypingIntervalEntry, 0.0, kMaxTypingInterval, s.typing_interval);
  readBool(data, kShowRestAtOnceEntry, s.show_rest_at_once);
  readBool(data, kKeepConversationEntry, s.keep_conversation);
  readBool(data, kMemoryEntry, s.memory);
  readBool(data, kIntervalTalkEntry, s.interval_talk);
  readNumber(data, kScaleEntry, kMinScale, kMaxScale, s.scale);
  readNumber(data, kOpacityEntry, kMinOpacity, 100, s.opacity);
  readBool(data, kClickThroughEntry, s.click_through);
  readBool(data, kNativeWaylandEntry, s.native_wayland);
  // An empty text counts as no address and keeps the default without a message.
  if (auto url = settingText(data, kBaseUrlEntry, "the default address"); url && !url->empty()) {
    // checkBaseUrl returns the reason against an address, so a result here means refusal.
    if (checkBaseUrl(*url))
      complain(kBaseUrlEntry, *url, "the default address");
    else
      s.base_url = *url;
  }
  if (auto model = settingText(data, kModelEntry, "the default model"); model && !model->empty())
    s.model = *model;
  s.voice = VoiceSettings::read(data);
  return s;
}

void Settings::write(GeneralData& data) const {
  // The comparison is with effective values, not with the text in the data. An entry scale: 250
  // reads as 200, so writing a scale of 200 leaves that entry untouched, and writing 100 replaces
  // it.
  const Settings now = read(data);
  // Numbers and booleans are written as YAML numbers and booleans, not as quoted text.
  auto put = [&](std::string_view key, bool differs, const std::string& value) {
    if (differs) data.set(key, value, YamlNode::Style::Plain);
  };
  auto flag = [](bool on) { return on ? "true" : "false"; };
  put(kTypingIntervalEntry, typing_interval != now.typing_interval, text(typing_interval));
  put(kShowRestAtOnceEntry, show_rest_at_once != now.show_rest_at_once, flag(show_rest_at_once));
  put(kKeepConversationEntry, keep_conversation != now.keep_conversation, flag(keep_conversation));
  put(kMemoryEntry, memory != now.memory, flag(memory));
  put(kIntervalTalkEntry, interval_talk != now.interval_talk, flag(interval_talk));
  put(kScaleEntry, scale != now.scale, std::to_string(scale));
  put(kOpacityEntry, opacity != now.opacity, std::to_string(opacity));
  put(kClickThroughEntry, click_through != now.click_through, flag(click_through));
  put(kNativeWaylandEntry, native_wayland != now.native_wayland, flag(native_wayland));
  // An address that was cleared has its entry erased, so the next read falls back to the default;
  // the model below works the same way.
  if (base_url != now.base_url) {
    if (base_url)
      data.set(kBaseUrlEntry, *base_url);
    else
      data.erase(kBaseUrlEntry);
  }
  if (model != now.model) {
    if (model)
      data.set(kModelEntry, *model);
    else
      data.erase(kModelEntry);
  }
  voice.write(data);
}

std::optional<std::string> Settings::problem() const {
  if (scale < kMinScale || scale > kMaxScale)
    return "大きさは " + std::to_string(kMinScale) + "〜" + std::to_string(kMaxScale) +
           " % の範囲で指定してください。";
  if (opacity < kMinOpacity || opacity > 100)
    return "不透明度は " + std::to_string(kMinOpacity) + "〜100 % の範囲で指定してください。";
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well.
  if (!(typing_interval >= 0 && typing_interval <= kMaxTypingInterval))
    return "文字の表示間隔は 0〜" + text(kMaxTypingInterval * 1000) +
           " ミリ秒の範囲で指定してください。";
  if (base_url)
    if (auto why = checkBaseUrl(*base_url)) return why;
  return voice.problem();
}

std::optional<std::string> checkBaseUrl(std::string_view url) {
  const std::string l = lower(url);
  std::string_view rest;
  if (l.starts_with("https://"))
    rest = std::string_view(url).substr(8);
  else if (l.starts_with("http://"))
    rest = std::string_view(url).substr(7);
  else
    return "アドレスは http:// か https:// で始めてください。";
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.front() == ':' || host.front() == '@')
    return "アドレスにホスト名がありません。";
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return "アドレスに空白や制御文字は使えません。";
  return std::nullopt;
}

}  // namespace ostrelle
