/*
 * Reads a ghost's YAML definition into a voice name and a map of surface ids, keeping whatever is
 * valid. Bad entries are skipped one by one, and exceptions from reading end up as text in
 * `problem`, so a caller gets a usable result either way.
 */
#include "voice/ghost_voice.h"

#include <charconv>
#include <filesystem>

#include "files/yaml_document.h"

namespace ostrelle::voice {
namespace {

// The whole text must be a number that fits an int: "12" gives 12, while "12a", "+5" and an empty
// text give nothing.
std::optional<int> integer(const YamlNode& node) {
  if (!node.isScalar()) return std::nullopt;
  int value = 0;
  const char* end = node.text.data() + node.text.size();
  const auto [stop, error] = std::from_chars(node.text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

GhostVoice readGhostVoice(const std::string& ghost_folder, std::string* problem) {
  namespace fs = std::filesystem;
  GhostVoice result;
  std::error_code ec;
  fs::path file = fs::path(ghost_folder) / "ghost.yaml";
  // The second name is tried just when the first is no regular file; with neither, the result
  // stays empty and `problem` untouched.
  if (!fs::is_regular_file(file, ec)) file = fs::path(ghost_folder) / "ghost_info.yaml";
  if (!fs::is_regular_file(file, ec)) return result;
  try {
    const std::optional<YamlNode> document = readYamlFile(file);
    if (!document || !document->isMapping()) return result;
    if (const YamlNode* voice = document->find("voice")) {
      if (voice->isScalar())
        result.voice = voice->text;
      else if (problem)
        *problem = file.string() + ": `voice` must be a voice's name";
    }
    if (const YamlNode* mouth = document->find("mouth")) {
      if (!mouth->isMapping()) {
        if (problem) *problem = file.string() + ": `mouth` must map surface ids to surface ids";
        return result;
      }
      // A bad pair does not stop the others. Each failure overwrites `problem`, so the last one is
      // what the caller sees.
      for (const YamlEntry& entry : mouth->entries) {
        const auto face = integer(entry.key), open = integer(entry.value);
        if (face && open)
          result.open_mouths[*face] = *open;
        else if (problem)
          *problem = file.string() + ": `mouth` entry \"" + entry.key.text +
                     "\" must map a surface id to a surface id";
      }
    }
  } catch (const std::exception& failure) {
    if (problem) *problem = failure.what();
  }
  return result;
}

}  // namespace ostrelle::voice
