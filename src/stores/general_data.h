#pragma once
// The general data held in data.yaml: a mapping whose entries the host reads and sets
// (`ghost`, `model`, ...). Entries of other kinds, or unknown to this version, are carried
// along unchanged. The API key lives in the credential store, not here on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/yaml_document.h"

namespace ostrelle {

inline constexpr std::string_view kApiKeyEntry = "API_Key";

class GeneralData {
 public:
  GeneralData() : root_(YamlNode::mapping()) {}

  // Reads `file`. A missing file gives empty data. A file that holds no mapping (empty,
  // not YAML, not a mapping) gives empty data with a line on standard error, and is copied
  // to <file>.bak before the next save replaces it. Throws when the file exists but
  // cannot be read.
  static GeneralData load(const std::filesystem::path& file);

  // The text of a scalar entry; std::nullopt when absent or not a scalar.
  std::optional<std::string> get(std::string_view key) const;
  // The entry's value as written (any kind), or nullptr when absent.
  const YamlNode* find(std::string_view key) const { return root_.find(key); }
  // `style` Plain writes a number or a boolean as one (`scale: 100`); Any quotes text that
  // would read as something else, so it reads back as text.
  void set(std::string_view key, std::string value, YamlNode::Style style = YamlNode::Style::Any);
  void erase(std::string_view key);

  // Rewrites `file` whole, in one step. The API_Key entry is never written from memory:
  // when `key_in_credential_store` is true the file holds no API_Key afterwards; otherwise
  // an API_Key that the file held when it was read is kept there as it was (so a key that
  // exists only in the file is not lost). Throws when the file cannot be written.
  void save(const std::filesystem::path& file, bool key_in_credential_store);

  // The API_Key entry that data.yaml itself held, if any.
  const std::optional<std::string>& fileApiKey() const { return file_api_key_; }

 private:
  YamlNode root_;  // a mapping
  std::optional<YamlNode> file_api_key_node_;
  std::optional<std::string> file_api_key_;
  bool backup_pending_ = false;
};

}  // namespace ostrelle
