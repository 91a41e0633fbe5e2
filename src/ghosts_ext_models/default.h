#pragma once
// The external ghost model: a ghost defined by the ghost.yaml of a folder in the user's
// application data folder.

#include <filesystem>
#include <string>

#include "files/yaml_document.h"
#include "ghosts/ghost.h"

namespace ostrelle::ghosts_ext_models::default_ {

class Ghost final : public ostrelle::Ghost {
 public:
  // What loadData() takes from ghost.yaml.
  struct Loaded {
    YamlNode data;  // the whole mapping
    std::string name;
    FaceSymbols face_symbols;
    std::string base_prompt;
  };

  // Loads <path>/ghost.yaml at once. Throws GhostLoadError: "ghost.yaml not found", "<file>
  // not found" for a missing persona prompt file, and a message naming the key for a value
  // of the wrong kind or a `basefile` that leads outside the ghost folder.
  explicit Ghost(std::string path);

  // Reads a ghost.yaml of the ghost folder `folder`. Throws as the constructor does.
  static Loaded loadData(const std::filesystem::path& file, const std::filesystem::path& folder);

  const YamlNode& data() const { return data_; }
  const std::string& base_prompt() const { return base_prompt_; }

  ChatMessage Base() const override;
  ChatMessage OnBoot() const override;
  ChatMessage OnClicked() const override;
  ChatMessage OnInterval() const override;
  ChatMessage OnClose() const override;

 private:
  Ghost(std::string path, Loaded loaded);
  // The text of the event key `key` in ghost.yaml, or `fallback`.
  std::string eventPrompt(const char* key, const char* fallback) const;

  YamlNode data_;
  std::string base_prompt_;
};

}  // namespace ostrelle::ghosts_ext_models::default_
