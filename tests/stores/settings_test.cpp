// The typed settings in data.yaml: defaults when absent, what a hand edit can get wrong, and
// writing only what changed.

#include <gtest/gtest.h>

#include <string>

#include "capture_output.h"
#include "stores/general_data.h"
#include "stores/settings.h"
#include "stores/window_positions.h"
#include "test_support.h"

namespace ostrelle {
namespace {

// Loads through a real file, so the YAML parsing is tested too. The file is deleted on return; the
// result is used for its values only.
GeneralData dataOf(const std::string& yaml) {
  test::TempDir dir;
  test::writeFile(dir.path() / "data.yaml", yaml);
  return GeneralData::load(dir.path() / "data.yaml");
}

TEST(Settings, AbsentEntriesGiveTodaysBehaviour) {
  EXPECT_EQ(Settings::read(dataOf("ghost: /somewhere\n")), Settings{});
  const Settings s;
  EXPECT_EQ(s.typing_interval, 0.1);
  EXPECT_FALSE(s.keep_conversation);
  EXPECT_TRUE(s.interval_talk);
  EXPECT_EQ(s.scale, 100);
  EXPECT_EQ(s.opacity, 100);
  EXPECT_FALSE(s.click_through);
  EXPECT_FALSE(s.base_url);
  EXPECT_FALSE(s.model);
}

// Each row compares the whole Settings, so a field it does not name must come out as the default.
// The words yes and on count as true, and a quoted '150' is still read as a number.
TEST(Settings, ReadsEachKindAndKeepsBadValuesHarmless) {
  struct Case {
    const char* yaml;
    Settings expected;
  } cases[] = {
      {"typing_interval: 0\nkeep_conversation: true\ninterval_talk: false\n",
       {.typing_interval = 0, .keep_conversation = true, .interval_talk = false}},
      {"show_rest_at_once: true\n", {.show_rest_at_once = true}},
      {"scale: 150\nopacity: 40\nclick_through: yes\nnative_wayland: on\n",
       {.scale = 150, .opacity = 40, .click_through = true, .native_wayland = true}},
      // As earlier versions wrote them: quoted.
      {"scale: '150'\ntyping_interval: '0.05'\nclick_through: 'true'\n",
       {.typing_interval = 0.05, .scale = 150, .click_through = true}},
      {"base_url: http://127.0.0.1:8080/v1\nmodel: local-model\n",
       {.base_url = "http://127.0.0.1:8080/v1", .model = "local-model"}},
      // Out of range: the nearest allowed value.
      {"scale: 1000\nopacity: 5\ntyping_interval: -3\n",
       {.typing_interval = 0, .scale = 200, .opacity = 30}},
      // Not of its kind: the default.
      {"scale: big\nkeep_conversation: maybe\ntyping_interval: ''\n", {}},
      // An address that is not http(s), or empty: the default address.
      {"base_url: ftp://example.org\n", {}},
      {"base_url: ''\nmodel: ''\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Settings::read(dataOf(c.yaml)), c.expected) << c.yaml;
  }
}

// Null, a list or a mapping where a setting's text belongs: the default, and a line that
// names the entry; a quoted "~" is text like any other.
TEST(Settings, NullListsAndMapsGiveTheDefaultWithALine) {
  const char* cases[] = {"model: ~\n",      "model: null\n",   "model:\n",
                         "model: [a, b]\n", "scale: {a: 1}\n", "interval_talk: ~\n",
                         "base_url: [x]\n"};
  for (const char* yaml : cases) {
    Settings read;
    // The line about the bad entry is written while the settings are read, so the read happens
    // inside the capture.
    const std::string err = test::captureOutput([&] { read = Settings::read(dataOf(yaml)); }).err;
    EXPECT_EQ(read, Settings{}) << yaml;
    // The key is the text before the first colon: "scale: {a: 1}" gives "scale", and the line must
    // then contain "data.yaml: scale: ".
    const std::string key = std::string(yaml).substr(0, std::string(yaml).find(':'));
    EXPECT_NE(err.find("data.yaml: " + key + ": "), std::string::npos) << yaml << err;
  }
  EXPECT_EQ(Settings::read(dataOf("model: '~'\n")).model, "~");
}

TEST(Settings, WriteSetsOnlyWhatChangedAndRoundTrips) {
  GeneralData data = dataOf("ghost: /g\n");
  Settings s = Settings::read(data);
  s.scale = 80;
  s.keep_conversation = true;
  // The data holds only ghost at this point. Settings still at their defaults are not added, so
  // the file does not fill up with values the user never chose.
  s.write(data);
  EXPECT_EQ(data.get("scale"), "80");
  EXPECT_EQ(data.get("keep_conversation"), "true");
  EXPECT_FALSE(data.get("opacity"));  // untouched: stays absent
  EXPECT_FALSE(data.get("typing_interval"));
  EXPECT_EQ(data.get("ghost"), "/g");
  EXPECT_EQ(Settings::read(data), s);

  s.model = std::nullopt;
  s.base_url = "https://example.org/v1";
  s.write(data);
  // An address that was written and is then cleared has to lose its entry; otherwise the next read
  // would bring it back.
  s.base_url.reset();
  s.write(data);
  EXPECT_FALSE(data.get("base_url"));
}

TEST(Settings, NumbersAndBooleansAreWrittenAsSuch) {
  test::TempDir dir;
  // Starts from empty data, with no file behind it, so each line found later comes from this
  // write.
  GeneralData data;
  Settings s;
  s.scale = 150;
  s.opacity = 40;
  s.typing_interval = 0.05;
  s.interval_talk = false;
  s.click_through = true;
  // Unquoted, 123 would be a number in YAML; the quotes in the saved line keep it text.
  s.model = "123";  // text that looks like a number stays text
  s.write(data);
  data.save(dir.path() / "data.yaml", /*key_in_credential_store=*/true);
  const std::string written = test::readFile(dir.path() / "data.yaml");
  for (const char* line : {"scale: 150\n", "opacity: 40\n", "typing_interval: 0.05\n",
                           "interval_talk: false\n", "click_through: true\n", "model: '123'\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line << "in:\n" << written;
  EXPECT_EQ(Settings::read(GeneralData::load(dir.path() / "data.yaml")), s);
}

// Covers the voice entries from reading through writing to validation. An unknown engine such as
// radio falls back to the default engine, and an unusable on/off value leaves the voice off.
TEST(Settings, TheVoiceIsOffByDefaultAndItsEntriesRoundTrip) {
  EXPECT_FALSE(Settings{}.voice.on);
  EXPECT_EQ(Settings{}.voice.engine, VoiceSettings::Engine::Service);
  VoiceSettings command;
  command.on = true;
  command.engine = VoiceSettings::Engine::Command;
  command.command = "/usr/local/bin/say --fast";
  const struct {
    const char* yaml;
    VoiceSettings expected;
  } cases[] = {
      {"voice: true\nvoice_engine: command\nvoice_command: /usr/local/bin/say --fast\n", command},
      // A value that cannot be used gives the default.
      {"voice: loud\nvoice_engine: radio\n", VoiceSettings{}},
  };
  for (const auto& c : cases) EXPECT_EQ(Settings::read(dataOf(c.yaml)).voice, c.expected) << c.yaml;

  GeneralData data = dataOf("ghost: /g\n");
  Settings s = Settings::read(data);
  // Writing settings that were just read must not add a voice entry, even though the voice has
  // defaults of its own.
  s.write(data);
  EXPECT_FALSE(data.get(kVoiceEntry)) << "an untouched voice stays absent";
  s.voice = command;
  s.voice.name = "nova";
  s.write(data);
  EXPECT_EQ(data.get(kVoiceEntry), "true");
  // Compares the whole voice, so engine, command and name have to survive along with the on/off
  // entry.
  EXPECT_EQ(Settings::read(data).voice, s.voice);

  // The program's voice needs its command; no setting may carry a line break.
  s.voice.command = " ";
  // A command of blanks alone counts as missing while the engine is Command.
  EXPECT_TRUE(s.problem());
  s.voice.command = "say";
  s.voice.name = "a\nb";
  EXPECT_TRUE(s.problem());
  // With both values mended the problem is gone, which shows that the two refusals came from the
  // blank command and the line break.
  s.voice.name = "nova";
  EXPECT_FALSE(s.problem());
}

TEST(Settings, CheckBaseUrl) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://api.example.org/v1", true},
      {"http://127.0.0.1:8080/v1", true},
      {"HTTPS://Example.org", true},
      {"ftp://example.org", false},
      {"example.org/v1", false},
      {"https://", false},
      {"https:///v1", false},
      {"http://exa mple.org", false},
      {"http://example.org/\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!checkBaseUrl(c.url), c.ok) << c.url;
}

// The rows stand on both sides of the limits: scale 50 to 200, opacity 30 to 100 and an interval
// of 0 to 1. Unlike read, which clamps, problem() reports a value outside them and leaves it as it
// is.
TEST(Settings, ProblemNamesTheFirstValueOutOfItsRange) {
  struct Case {
    Settings settings;
    const char* says;  // nullptr: usable
  } cases[] = {
      {{}, nullptr},
      {{.scale = 50, .opacity = 30}, nullptr},
      {{.typing_interval = 1.0, .scale = 200}, nullptr},
      {{.scale = 49}, "大きさ"},
      {{.scale = 201}, "大きさ"},
      {{.opacity = 29}, "不透明度"},
      {{.opacity = 101}, "不透明度"},
      {{.typing_interval = -0.01}, "表示間隔"},
      {{.typing_interval = 1.5}, "表示間隔"},
      {{.base_url = "ftp://example.org"}, "http://"},
      {{.base_url = "http://127.0.0.1:8080/v1"}, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> problem = c.settings.problem();
    if (!c.says) {
      EXPECT_EQ(problem, std::nullopt);
    } else {
      ASSERT_TRUE(problem) << c.says;
      // Only a telling part of the message is compared, so its wording can change around that
      // part.
      EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
    }
  }
}

TEST(WindowPositions, TextRoundTripsAndBadItemsAreLeftOut) {
  WindowPositions positions;
  positions.remember({"HDMI-1", 1300, 200, 0, 0});
  positions.remember({"eDP-1", -5, 400, 12, -30});
  positions.remember({"odd;name=%", 1, 2, 3, 4});
  // The screen remembered last comes first. The characters ; = % have a meaning in this format, so
  // in a name they become %3B, %3D and %25.
  EXPECT_EQ(positions.format(), "odd%3Bname%3D%25=1,2,3,4;eDP-1=-5,400,12,-30;HDMI-1=1300,200,0,0");
  EXPECT_EQ(WindowPositions::parse(positions.format()), positions);

  // Remembering a screen again moves it first and replaces its entry.
  positions.remember({"HDMI-1", 1400, 250, 1, 1});
  // HDMI-1 was last and moves to the front with its new numbers, so there are still three entries,
  // not four.
  ASSERT_EQ(positions.entries.size(), 3u);
  EXPECT_EQ(positions.entries[0], (ScreenPosition{"HDMI-1", 1400, 250, 1, 1}));

  // Beyond any desktop (near the integer limit the window arithmetic would overflow): left out.
  const WindowPositions read = WindowPositions::parse(
      "A=1,2,3,4;broken;B=1,2;C=x,1,1,1;D=%4=1,1,1,1;A=9,9,9,9;;E=5,6,7,8;"
      "F=2147483647,0,0,0;G=0,-2147483648,0,0;H=0,0,2147483000,0");
  // Only A and E remain. The others lack an equals sign or some numbers, hold a non-number or a
  // cut-off escape, are empty, or go beyond the allowed size. The second A is dropped as well: the
  // first entry for a screen counts.
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0], (ScreenPosition{"A", 1, 2, 3, 4}));
  EXPECT_EQ(read.entries[1], (ScreenPosition{"E", 5, 6, 7, 8}));

  // The first screen still present wins.
  EXPECT_EQ(read.firstOn({"E", "Z"})->screen, "E");
  // The stored order decides, not the order of the argument: A stands before E in the list, so it
  // wins although E is named first.
  EXPECT_EQ(read.firstOn({"E", "A"})->screen, "A");
  // With none of the remembered screens present there is no position, and the caller must be ready
  // for that.
  EXPECT_EQ(read.firstOn({"Z"}), std::nullopt);

  GeneralData data = dataOf("ghost: /g\n");
  // Data without a positions entry reads as an empty list, not as an error.
  EXPECT_TRUE(WindowPositions::read(data).entries.empty());
  read.write(data);
  EXPECT_EQ(WindowPositions::read(data), read);
}

}  // namespace
}  // namespace ostrelle
