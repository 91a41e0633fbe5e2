#pragma once
// A small ghost folder that loads with no finding, for the checker and archive tests to
// break one thing at a time: two 8 x 8 surfaces, two face symbols the persona teaches.

#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "tokenizer/load.h"

namespace ostrelle::test {

// Writes a `width` x `height` PNG, with an alpha channel or without.
inline void writePng(const std::filesystem::path& file, unsigned width, unsigned height,
                     bool alpha = true) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image), 0x80);
  std::filesystem::create_directories(file.parent_path());
  png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr);
}

inline const std::string kGoodDefinition =
    "name: テスト\n"
    "face_symbols:\n"
    "  \"[普通]\": 0\n"
    "  \"[笑い]\": 1\n";
inline const std::string kGoodPersona = "あなたはテスト。行の始めに [普通] か [笑い] を書く。\n";

// Writes the good ghost into `folder`.
inline void writeGoodGhost(const std::filesystem::path& folder) {
  writeFile(folder / "ghost.yaml", kGoodDefinition);
  writeFile(folder / "prompt_template.txt", kGoodPersona);
  writePng(folder / "shell" / "surface0000.png", 8, 8);
  writePng(folder / "shell" / "surface0001.png", 8, 8);
}

// The persona's token count reads cl100k_base from the repository's copy, never the network.
class OfflineTokenizer {
 public:
  OfflineTokenizer() : cache_("TIKTOKEN_CACHE_DIR", "") {
    tokenizer::set_shipped_rank_file_dir(encodingsDir());
  }
  ~OfflineTokenizer() { tokenizer::set_shipped_rank_file_dir({}); }

 private:
  ScopedEnv cache_;
};

}  // namespace ostrelle::test
