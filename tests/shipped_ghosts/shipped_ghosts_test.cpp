// The ghosts that ship with the program, read from the source tree through the real loaders:
// their pictures (cut-outs of one size that stand on the window's bottom edge and keep their
// place from surface to surface), their face symbols, their personas and the sample's
// definition file.

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chat/chat.h"
#include "ghosts/ghost.h"
#include "ghosts/ghost_catalogue.h"
#include "ghosts/shell.h"
#include "ghosts_ext_models/default.h"
#include "test_support.h"
#include "voice/ghost_voice.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;

struct ShippedGhost {
  const char* folder;  // below the resource folder (src/ in the source tree)
  const char* name;
  int surfaces;
  int faces;            // the first surfaces, one per face symbol; the rest open their mouths
  FaceSymbols symbols;  // empty: the ghost's own choice, checked for form only
};

const std::vector<ShippedGhost>& shippedGhosts() {
  static const std::vector<ShippedGhost> ghosts = {
      {"ghosts/tovani",
       "トヴァニ",
       8,
       4,
       {{"[普通]", 0}, {"[呆れ]", 1}, {"[振り向き]", 2}, {"[困惑]", 3}}},
      {"ghosts/k-poro",
       "ぽろん",
       14,
       7,
       {{"[普通]", 0},
        {"[笑い]", 1},
        {"[泣き]", 2},
        {"[怒り]", 3},
        {"[紹介]", 4},
        {"[放心]", 5},
        {"[振り向き]", 6}}},
      {"ghosts_ext/sample", "ミント", 6, 6, {}},
  };
  return ghosts;
}

fs::path resources() {
  return test::sourceDir() / "src";
}

std::shared_ptr<const Ghost> load(const ShippedGhost& g) {
  return loadGhost((resources() / g.folder).string(), resources());
}

// What a surface picture looks like, as far as standing in the character window goes.
struct Picture {
  bool decoded = false;
  bool alpha = false;
  int width = 0;
  int height = 0;
  int corner_alpha = 0;  // the highest alpha of the four corner pixels
  long soft_pixels = 0;  // pixels neither transparent nor opaque: anti-aliased edges
  QRect figure;          // the pixels with alpha above one half
  int feet_left = 0;     // the figure's extent in its lowest 16 rows
  int feet_right = 0;
};

Picture inspect(const std::string& file) {
  Picture p;
  const QImage read(QString::fromStdString(file));
  if (read.isNull()) return p;
  p.decoded = true;
  p.alpha = read.hasAlphaChannel();
  p.width = read.width();
  p.height = read.height();
  const QImage img = read.convertToFormat(QImage::Format_ARGB32);
  int left = img.width(), right = -1, top = img.height(), bottom = -1;
  for (int y = 0; y < img.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int a = qAlpha(line[x]);
      if (a > 0 && a < 255) ++p.soft_pixels;
      if (a <= 128) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (bottom >= 0) p.figure = QRect(QPoint(left, top), QPoint(right, bottom));
  for (const auto& [x, y] : {std::pair{0, 0},
                             {img.width() - 1, 0},
                             {0, img.height() - 1},
                             {img.width() - 1, img.height() - 1}})
    p.corner_alpha = std::max(p.corner_alpha, qAlpha(img.pixel(x, y)));
  p.feet_left = img.width(), p.feet_right = -1;
  for (int y = std::max(0, bottom - 15); y <= bottom; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(line[x]) > 128)
        p.feet_left = std::min(p.feet_left, x), p.feet_right = std::max(p.feet_right, x);
  }
  return p;
}

TEST(ShippedGhosts, LoadWithTheirNamesAndFaceSymbolsForEverySurface) {
  for (const auto& g : shippedGhosts()) {
    SCOPED_TRACE(g.folder);
    const auto ghost = load(g);
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->name(), g.name);
    if (!g.symbols.empty()) {
      EXPECT_EQ(ghost->face_symbols(), g.symbols);
    }

    const auto shell = loadShell((resources() / g.folder).string());
    ASSERT_EQ(shell->size(), g.surfaces);
    for (int id = 0; id < g.surfaces; ++id) {
      char name[32];
      std::snprintf(name, sizeof name, "surface%04d.png", id);
      EXPECT_EQ(fs::path(shell->getSurfacePathFromId(id)).filename().string(), name);
    }

    // One bracketed symbol per face, each naming an existing surface, in surface order.
    ASSERT_EQ(static_cast<int>(ghost->face_symbols().size()), g.faces);
    std::set<std::string> seen;
    for (int i = 0; i < g.faces; ++i) {
      const auto& [symbol, id] = ghost->face_symbols()[i];
      EXPECT_EQ(id, i) << symbol;
      EXPECT_GE(symbol.size(), 3u);
      EXPECT_TRUE(symbol.starts_with('[') && symbol.ends_with(']')) << symbol;
      EXPECT_TRUE(seen.insert(symbol).second) << "twice: " << symbol;
    }

    // Every face past the symbols' surfaces is one face's open mouth, each face has one.
    std::string problem;
    const voice::GhostVoice voice =
        voice::readGhostVoice((resources() / g.folder).string(), &problem);
    EXPECT_EQ(problem, "");
    if (g.faces == g.surfaces) continue;
    ASSERT_EQ(static_cast<int>(voice.open_mouths.size()), g.faces);
    for (int i = 0; i < g.faces; ++i) EXPECT_EQ(voice.open_mouths.at(i), g.faces + i);
  }
}

TEST(ShippedGhosts, SurfacesAreCutOutsThatStandStillOnTheBottomEdge) {
  for (const auto& g : shippedGhosts()) {
    const auto shell = loadShell((resources() / g.folder).string());
    ASSERT_EQ(shell->size(), g.surfaces) << g.folder;
    std::vector<Picture> pictures;
    for (const auto& file : shell->surfaces()) {
      SCOPED_TRACE(file);
      const Picture p = inspect(file);
      ASSERT_TRUE(p.decoded);
      EXPECT_TRUE(p.alpha);
      // Twice the 500 x 500 point character window, for high-density screens.
      EXPECT_EQ(p.width, 1000);
      EXPECT_EQ(p.height, 1000);
      EXPECT_EQ(p.corner_alpha, 0) << "the background must be transparent";
      EXPECT_GT(p.soft_pixels, 1000) << "edges should be anti-aliased";
      // 300 to 450 points tall, feet on the window's bottom edge.
      EXPECT_GE(p.figure.height(), 600);
      EXPECT_LE(p.figure.height(), 900);
      EXPECT_GE(p.figure.bottom(), 1000 - 8);
      pictures.push_back(p);
    }
    // Only the expression and the arms change: the feet stay where they are, so switching
    // surfaces looks like the character reacting, not jumping.
    for (size_t i = 1; i < pictures.size(); ++i) {
      SCOPED_TRACE(shell->surfaces()[i]);
      EXPECT_EQ(pictures[i].figure.bottom(), pictures[0].figure.bottom());
      EXPECT_NEAR(pictures[i].feet_left, pictures[0].feet_left, 2);
      EXPECT_NEAR(pictures[i].feet_right, pictures[0].feet_right, 2);
    }
  }
}

// The persona prompt is the first message of every request, trimmed against a budget of
// 3200 tokens; counting needs the cl100k_base rank file, taken from the offline copy.
class ShippedPersonas : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new test::TempDir;
    fs::copy_file(test::encodingsDir() / "cl100k_base.tiktoken",
                  cache_->path() / "9b5ad71b2ce5302211f9c61530b329a4922fc6a4");
    env_ = new test::ScopedEnv("TIKTOKEN_CACHE_DIR", cache_->path().string());
  }
  static void TearDownTestSuite() {
    delete env_;
    delete cache_;
  }
  static test::TempDir* cache_;
  static test::ScopedEnv* env_;
};
test::TempDir* ShippedPersonas::cache_ = nullptr;
test::ScopedEnv* ShippedPersonas::env_ = nullptr;

TEST_F(ShippedPersonas, TeachEveryFaceSymbolAndEventAndLeaveRoomToTalk) {
  std::set<std::string> personas;
  for (const auto& g : shippedGhosts()) {
    SCOPED_TRACE(g.folder);
    const auto ghost = load(g);
    const ChatMessage base = ghost->Base();
    const std::string& persona = *base.find("content");
    EXPECT_NE(persona.find(g.name), std::string::npos) << "the persona names its character";
    for (const auto& [symbol, id] : ghost->face_symbols())
      EXPECT_NE(persona.find(symbol), std::string::npos) << "face symbol " << symbol;
    for (const char* event : {kDefaultOnBoot, kDefaultOnClicked, kDefaultOnInterval})
      EXPECT_NE(persona.find(event), std::string::npos) << "event " << event;
    EXPECT_NE(persona.find("ステータス:"), std::string::npos) << "explains the status block";
    // Each character has a persona of its own.
    EXPECT_TRUE(personas.insert(persona.substr(0, persona.rfind("\n        ステータス:"))).second);

    // The base message and a boot prompt leave about two thirds of the budget to the talk.
    const int tokens = chat::num_tokens_from_messages({base, ghost->OnBoot()});
    EXPECT_LE(tokens, 1200);
  }
}

TEST(ShippedGhosts, SampleDefinitionUsesTheDefaultsItExplains) {
  const fs::path folder = resources() / "ghosts_ext/sample";
  const ghosts_ext_models::default_::Ghost sample(folder.string());
  EXPECT_EQ(sample.name(), "ミント");
  EXPECT_EQ(sample.base_prompt(), test::readFile(folder / "prompt_template.txt"));
  // The keys stay commented out in the sample, so a copy starts from the defaults.
  for (const char* key : {"base", "basefile", "OnBoot", "OnClicked", "OnInterval", "OnClose"}) {
    EXPECT_EQ(sample.data().find(key), nullptr) << key;
    EXPECT_NE(test::readFile(folder / "ghost.yaml").find(std::string("# ") + key + ":"),
              std::string::npos)
        << key << " is explained in a comment";
  }
  EXPECT_TRUE(sample.OnBoot().find("content")->starts_with(kDefaultOnBoot));
  EXPECT_TRUE(sample.OnClose().find("content")->starts_with(kDefaultOnClose));
}

}  // namespace
}  // namespace ostrelle
