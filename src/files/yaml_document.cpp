/*
 * Converts between YAML text and a tree of YamlNode values that owns its strings and needs nothing
 * from libyaml once built. On reading, parseYaml has libyaml build a document, and Loader copies
 * it recursively from the root, following node ids. On writing, Emitter walks the tree and feeds
 * libyaml a stream of events whose output collects in one string. Scalars stay text in both
 * directions; their style and tag travel along, so that a loaded file can be written back much as
 * it was. Failures of libyaml are reported as YamlError.
 */
#include "files/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "files/text_file.h"

namespace ostrelle {
namespace {

// Aliases are expanded on load; these bound what a hostile file can make of that.
constexpr int kMaxDepth = 256;
// Counts copies, not nodes of the source: a sequence reached through ten aliases is counted ten
// times, together with its content.
constexpr std::size_t kMaxNodes = 200000;

// libyaml gives a node written without a tag one of these on load. The loader drops them, so such
// a node has an empty `tag` and is written back without one.
const char* const kDefaultTags[] = {YAML_DEFAULT_SCALAR_TAG, YAML_DEFAULT_SEQUENCE_TAG,
                                    YAML_DEFAULT_MAPPING_TAG};

YamlNode::Style fromLibyaml(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_PLAIN_SCALAR_STYLE:
      return YamlNode::Style::Plain;
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return YamlNode::Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return YamlNode::Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return YamlNode::Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return YamlNode::Style::Folded;
    default:
      return YamlNode::Style::Any;
  }
}

// The inverse of fromLibyaml; Any leaves the choice to libyaml's emitter.
yaml_scalar_style_t toLibyaml(YamlNode::Style style) {
  switch (style) {
    case YamlNode::Style::Plain:
      return YAML_PLAIN_SCALAR_STYLE;
    case YamlNode::Style::SingleQuoted:
      return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case YamlNode::Style::DoubleQuoted:
      return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case YamlNode::Style::Literal:
      return YAML_LITERAL_SCALAR_STYLE;
    case YamlNode::Style::Folded:
      return YAML_FOLDED_SCALAR_STYLE;
    default:
      return YAML_ANY_SCALAR_STYLE;
  }
}

// Frees the document on every way out, also when the loader throws. Set it up only after a
// successful load, since yaml_parser_load cleans up by itself when it fails.
struct DocumentGuard {
  yaml_document_t* document;
  ~DocumentGuard() { yaml_document_delete(document); }
};

class Loader {
 public:
  explicit Loader(yaml_document_t& document) : document_(document) {}

  YamlNode copy(const yaml_node_t& node, int depth) {
    // This also ends cycles: in "&a [*a]" the sequence contains itself, and the copy would
    // otherwise recurse until the stack ran out.
    if (depth > kMaxDepth) throw YamlError("YAML nested too deeply");
    if (++count_ > kMaxNodes) throw YamlError("YAML document too large");
    YamlNode out;
    const char* tag = reinterpret_cast<const char*>(node.tag);
    switch (node.type) {
      case YAML_SCALAR_NODE:
        out.kind = YamlNode::Kind::Scalar;
        out.text.assign(reinterpret_cast<const char*>(node.data.scalar.value),
                        node.data.scalar.length);
        out.style = fromLibyaml(node.data.scalar.style);
        break;
      case YAML_SEQUENCE_NODE:
        out.kind = YamlNode::Kind::Sequence;
        for (auto* item = node.data.sequence.items.start; item < node.data.sequence.items.top;
             ++item)
          out.items.push_back(copy(at(*item), depth + 1));
        break;
      case YAML_MAPPING_NODE:
        out.kind = YamlNode::Kind::Mapping;
        // Keys are copied like values, so they may be sequences or mappings too, and they count
        // towards both limits. `top` is one past the last pair.
        for (auto* pair = node.data.mapping.pairs.start; pair < node.data.mapping.pairs.top; ++pair)
          out.entries.push_back({copy(at(pair->key), depth + 1), copy(at(pair->value), depth + 1)});
        break;
      default:
        throw YamlError("YAML node of unknown kind");
    }
    if (tag && std::none_of(std::begin(kDefaultTags), std::end(kDefaultTags),
                            [&](const char* t) { return std::string_view(t) == tag; }))
      out.tag = tag;
    return out;
  }

 private:
  const yaml_node_t& at(int id) {
    const yaml_node_t* node = yaml_document_get_node(&document_, id);
    if (!node) throw YamlError("YAML document refers to a missing node");
    return *node;
  }

  yaml_document_t& document_;
  std::size_t count_ = 0;
};

// Plain text that YAML readers resolve to null, a boolean or a number.
bool readsAsNonText(std::string_view text) {
  // A plain scalar without text is read as null.
  if (text.empty()) return true;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::array<std::string_view, 16> words = {
      "~", "null", "true", "false", "yes",   "no",   "on", "off",
      "y", "n",    ".inf", "-.inf", "+.inf", ".nan", "<<", "="};
  if (std::find(words.begin(), words.end(), lower) != words.end()) return true;
  // Looks at the start alone: an optional sign, an optional dot, then a digit. "-.5" gets to the 5
  // and is true, "v2" is false, and "3 apples" is true as well, which costs no more than a pair of
  // quotes.
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i < text.size() && text[i] == '.') ++i;
  return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

class Emitter {
 public:
  Emitter() {
    if (!yaml_emitter_initialize(&emitter_)) throw YamlError("cannot start the YAML writer");
    // libyaml keeps the address of `out_`, so an Emitter must not be copied or moved after this.
    yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    // A negative width turns line folding off, so long plain text stays on one line.
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_indent(&emitter_, 2);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }

  std::string document(const YamlNode& root) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    emit(event);
    // The last argument makes the start implicit, so no "---" is written; the end event below
    // likewise leaves out "...".
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    emit(event);
    node(root);
    yaml_document_end_event_initialize(&event, 1);
    emit(event);
    yaml_stream_end_event_initialize(&event);
    emit(event);
    // Complete only after the stream end event, because libyaml buffers its output. The string is
    // moved out, so an Emitter serves for one document.
    return std::move(out_);
  }

 private:
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer), size);
    return 1;
  }

  // yaml_emitter_emit takes over the event and frees its content even on failure, so callers can
  // reuse the same variable without deleting it.
  void emit(yaml_event_t& event) {
    if (!yaml_emitter_emit(&emitter_, &event)) {
      std::string problem = emitter_.problem ? emitter_.problem : "unknown problem";
      throw YamlError("cannot write YAML: " + problem);
    }
  }

  void node(const YamlNode& n) {
    yaml_event_t event;
    auto* tag =
        n.tag.empty() ? nullptr : reinterpret_cast<yaml_char_t*>(const_cast<char*>(n.tag.c_str()));
    // libyaml needs either a tag or leave to omit it: without a tag the flag is 1, with one it is
    // 0 and the tag is written out.
    const int implicit = n.tag.empty() ? 1 : 0;
    switch (n.kind) {
      case YamlNode::Kind::Scalar: {
        yaml_scalar_style_t style = toLibyaml(n.style);
        // Only scalars of style Any are quoted here. A 12 loaded from a file has style Plain and
        // is written as 12 again, while scalar("12") becomes '12'.
        if (n.style == YamlNode::Style::Any && n.tag.empty() && readsAsNonText(n.text))
          style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
        // Copies the tag and the text, so the const_casts lead to no write into the node. It fails
        // on text that is not valid UTF-8.
        if (!yaml_scalar_event_initialize(
                &event, nullptr, tag,
                reinterpret_cast<yaml_char_t*>(const_cast<char*>(n.text.data())),
                static_cast<int>(n.text.size()), implicit, implicit, style))
          throw YamlError("cannot write YAML: bad scalar");
        emit(event);
        break;
      }
      case YamlNode::Kind::Sequence:
        yaml_sequence_start_event_initialize(&event, nullptr, tag, implicit,
                                             YAML_BLOCK_SEQUENCE_STYLE);
        emit(event);
        for (const auto& item : n.items) node(item);
        yaml_sequence_end_event_initialize(&event);
        emit(event);
        break;
      case YamlNode::Kind::Mapping:
        yaml_mapping_start_event_initialize(&event, nullptr, tag, implicit,
                                            YAML_BLOCK_MAPPING_STYLE);
        emit(event);
        for (const auto& entry : n.entries) {
          node(entry.key);
          node(entry.value);
        }
        yaml_mapping_end_event_initialize(&event);
        emit(event);
        break;
    }
  }

  yaml_emitter_t emitter_;
  std::string out_;
};

}  // namespace

YamlNode YamlNode::scalar(std::string text, Style style) {
  YamlNode node;
  node.text = std::move(text);
  node.style = style;
  return node;
}

YamlNode YamlNode::mapping() {
  YamlNode node;
  node.kind = Kind::Mapping;
  return node;
}

const YamlNode* YamlNode::find(std::string_view key) const {
  // With duplicate keys the first entry wins, here and in set(), while erase() removes them all.
  for (const auto& entry : entries)
    if (entry.key.isScalar() && entry.key.text == key) return &entry.value;
  return nullptr;
}

YamlNode* YamlNode::find(std::string_view key) {
  return const_cast<YamlNode*>(static_cast<const YamlNode*>(this)->find(key));
}

// Leaves `kind` alone: on a node that is not a mapping the entry is stored, but the emitter does
// not write it. Appending may move the entries, so pointers from an earlier find() must not be
// used afterwards.
void YamlNode::set(std::string_view key, YamlNode value) {
  if (YamlNode* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries.push_back({scalar(std::string(key)), std::move(value)});
}

void YamlNode::erase(std::string_view key) {
  std::erase_if(entries, [&](const YamlEntry& e) { return e.key.isScalar() && e.key.text == key; });
}

std::optional<YamlNode> parseYaml(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) throw YamlError("cannot start the YAML reader");
  // The parser lives on the stack; the guard does not free it but runs yaml_parser_delete on it.
  // The parser reads `text` in place, so the text has to outlive it.
  std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> parser_guard(&parser,
                                                                        yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_document_t document;
  if (!yaml_parser_load(&parser, &document)) {
    std::string message = "not YAML: ";
    message += parser.problem ? parser.problem : "unknown problem";
    // libyaml counts lines and columns from zero.
    message += " at line " + std::to_string(parser.problem_mark.line + 1) + ", column " +
               std::to_string(parser.problem_mark.column + 1);
    if (parser.context) message += std::string(" (") + parser.context + ")";
    throw YamlError(message);
  }
  DocumentGuard guard{&document};
  const yaml_node_t* root = yaml_document_get_root_node(&document);
  if (!root) return std::nullopt;
  YamlNode result = Loader(document).copy(*root, 0);
  // A second document would be dropped at the next write: refuse the text instead.
  yaml_document_t next;
  // At the end of the stream this load succeeds with a document that has no root. "a: 1\n---\nb:
  // 2" yields a root here and is refused below.
  if (!yaml_parser_load(&parser, &next))
    throw YamlError(std::string("not YAML: ") +
                    (parser.problem ? parser.problem : "unknown problem") +
                    " after the first document");
  DocumentGuard next_guard{&next};
  if (yaml_document_get_root_node(&next)) throw YamlError("more than one YAML document");
  return result;
}

std::optional<YamlNode> readYamlFile(const std::filesystem::path& file) {
  // Outside the try, as the errors of readTextFile already name the file; those of parseYaml know
  // just the text and get the name added.
  const std::string text = readTextFile(file);
  try {
    return parseYaml(text);
  } catch (const YamlError& e) {
    throw YamlError(file.string() + ": " + e.what());
  }
}

std::string emitYaml(const YamlNode& root) {
  return Emitter().document(root);
}

}  // namespace ostrelle
