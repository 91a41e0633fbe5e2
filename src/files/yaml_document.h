#pragma once
// A small YAML document model over libyaml: load a document into a tree of scalars,
// sequences and mappings (every scalar is kept as its text), read it, and write it back.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelle {

// Text that libyaml cannot parse, or a document too large or too deep to load.
class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct YamlEntry;

struct YamlNode {
  enum class Kind { Scalar, Sequence, Mapping };
  // How a scalar was (or is to be) written; Any lets the writer choose.
  enum class Style { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

  Kind kind = Kind::Scalar;
  std::string text;  // Scalar: its text as written, without tag resolution
  Style style = Style::Any;
  std::string tag;                 // an explicit tag ("!!str", "!foo"), else empty
  std::vector<YamlNode> items;     // Sequence
  std::vector<YamlEntry> entries;  // Mapping, in document order

  static YamlNode scalar(std::string text, Style style = Style::Any);
  static YamlNode mapping();

  bool isScalar() const { return kind == Kind::Scalar; }
  bool isMapping() const { return kind == Kind::Mapping; }
  // Mapping: the value of the first entry whose key is the scalar `key`, or nullptr.
  const YamlNode* find(std::string_view key) const;
  YamlNode* find(std::string_view key);
  // Mapping: replaces the value of `key`, or appends the entry.
  void set(std::string_view key, YamlNode value);
  // Mapping: removes every entry whose key is the scalar `key`.
  void erase(std::string_view key);
};

struct YamlEntry {
  YamlNode key;
  YamlNode value;
};

// The document of `text`; std::nullopt when the text holds none (empty, or only comments).
// Aliases are expanded. Throws YamlError with libyaml's reason and place, and for a text
// of more than one document.
std::optional<YamlNode> parseYaml(std::string_view text);

// Reads `file` (UTF-8) and parses it. Throws std::runtime_error when the file cannot be
// read, YamlError when it is not YAML.
std::optional<YamlNode> readYamlFile(const std::filesystem::path& file);

// `root` as one UTF-8 YAML document (block style, non-ASCII written as is). Scalars of
// style Any that another YAML reader would take for something other than text (null,
// true, 12, ...) are quoted, so the file reads back as text everywhere.
std::string emitYaml(const YamlNode& root);

}  // namespace ostrelle
