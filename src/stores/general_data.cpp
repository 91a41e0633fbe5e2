#include "stores/general_data.h"

#include <iostream>
#include <system_error>

#include "files/atomic_file.h"
#include "files/text_file.h"

namespace ostrelle {

namespace fs = std::filesystem;

GeneralData GeneralData::load(const fs::path& file) {
  GeneralData data;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (ec) throw std::runtime_error("cannot read " + file.string() + ": " + ec.message());
    return data;
  }
  const std::string text = readTextFile(file);
  std::optional<YamlNode> document;
  std::string problem = "it holds no YAML mapping";
  try {
    document = parseYaml(text);
  } catch (const YamlError& e) {
    problem = e.what();
  }
  if (!document || !document->isMapping()) {
    // Start afresh, but keep what the user had: the file is saved as .bak before the next
    // write replaces it.
    std::cerr << "ostrelle: " << file.string() << " cannot be used (" << problem
              << "); starting with empty general data; it will be kept as " << file.string()
              << ".bak\n";
    data.backup_pending_ = true;
    return data;
  }
  data.root_ = std::move(*document);
  if (const YamlNode* key = data.root_.find(kApiKeyEntry)) {
    data.file_api_key_node_ = *key;
    if (key->isScalar()) data.file_api_key_ = key->text;
  }
  return data;
}

std::optional<std::string> GeneralData::get(std::string_view key) const {
  const YamlNode* value = root_.find(key);
  if (!value || !value->isScalar()) return std::nullopt;
  return value->text;
}

void GeneralData::set(std::string_view key, std::string value, YamlNode::Style style) {
  root_.set(key, YamlNode::scalar(std::move(value), style));
}

void GeneralData::erase(std::string_view key) {
  root_.erase(key);
}

void GeneralData::save(const fs::path& file, bool key_in_credential_store) {
  YamlNode out = root_;
  if (!key_in_credential_store && file_api_key_node_)
    out.set(kApiKeyEntry, *file_api_key_node_);  // the file's own key, as it was
  else
    out.erase(kApiKeyEntry);
  const std::string text = emitYaml(out);

  if (backup_pending_) {
    // Moved aside whole: the user's bytes and their permission bits stay as they were.
    std::error_code ec;
    if (fs::exists(file, ec)) fs::rename(file, file.string() + ".bak");
    backup_pending_ = false;
  }
  writeFileAtomically(file, text);
  if (key_in_credential_store) {
    file_api_key_node_.reset();
    file_api_key_.reset();
  }
}

}  // namespace ostrelle
