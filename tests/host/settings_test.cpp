// The typed settings in data.yaml: defaults when absent, what a hand edit can get wrong, and
// writing only what changed.

#include <gtest/gtest.h>

#include <string>

#include "stores/general_data.h"
#include "stores/settings.h"
#include "test_support.h"

namespace ostrelle {
namespace {

// The temporary folder is gone when this returns, so a test can use the loaded values but not the
// file behind them.
GeneralData dataOf(const std::string& yaml) {
  test::TempDir dir;
  test::writeFile(dir.path() / "data.yaml", yaml);
  return GeneralData::load(dir.path() / "data.yaml");
}

TEST(Settings, AbsentEntriesGiveTodaysBehaviour) {
  // An entry that is not a setting, such as ghost, must not disturb the defaults.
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

// Fields that a row does not name keep their defaults, so each row also checks that the other
// settings stay untouched. Out-of-range numbers are clamped: scale 1000 becomes 200, opacity 5
// becomes 30 and an interval of -3 becomes 0.
TEST(Settings, ReadsEachKindAndKeepsBadValuesHarmless) {
  struct Case {
    const char* yaml;
    Settings expected;
  } cases[] = {
      {"typing_interval: 0\nkeep_conversation: true\ninterval_talk: false\n",
       {.typing_interval = 0, .keep_conversation = true, .interval_talk = false}},
      {"scale: 150\nopacity: 40\nclick_through: yes\n",
       {.scale = 150, .opacity = 40, .click_through = true}},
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

TEST(Settings, WriteSetsOnlyWhatChangedAndRoundTrips) {
  GeneralData data = dataOf("ghost: /g\n");
  Settings s = Settings::read(data);
  s.scale = 80;
  s.keep_conversation = true;
  // Write compares with what the data already says, so only scale and keep_conversation gain
  // entries and the unrelated ghost entry survives.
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
  // Going back to the default after it was written must remove the entry, not leave the old
  // address behind.
  s.base_url.reset();
  s.write(data);
  EXPECT_FALSE(data.get("base_url"));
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
  // checkBaseUrl returns a problem or nothing, hence the negation. The scheme may be in any case,
  // but a host must follow it, and spaces and line breaks are refused.
  for (const Case& c : cases) EXPECT_EQ(!checkBaseUrl(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace ostrelle
