// The YAML reader and writer on any text, in memory: a document or YamlError, and a document
// it reads is written as text that reads back as the same tree.

#include "files/yaml_document.h"
#include "fuzz_target.h"

using ostrelle::YamlNode;

namespace {

bool sameTree(const YamlNode& a, const YamlNode& b) {
  if (a.kind != b.kind || a.text != b.text || a.items.size() != b.items.size() ||
      a.entries.size() != b.entries.size())
    return false;
  for (std::size_t i = 0; i < a.items.size(); ++i)
    if (!sameTree(a.items[i], b.items[i])) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i)
    if (!sameTree(a.entries[i].key, b.entries[i].key) ||
        !sameTree(a.entries[i].value, b.entries[i].value))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<YamlNode> document;
  try {
    document = ostrelle::parseYaml(ostrelle::fuzz::bytes(data, size));
  } catch (const ostrelle::YamlError&) {
    return 0;
  }
  if (!document) return 0;
  const std::optional<YamlNode> again = ostrelle::parseYaml(ostrelle::emitYaml(*document));
  FUZZ_CHECK(again && sameTree(*again, *document));
  return 0;
}
