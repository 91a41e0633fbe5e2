#include "files/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>

#include "files/text_file.h"

namespace ostrelle {
namespace {

// Aliases are expanded on load; these bound what a hostile file can make of that.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxNodes = 200000;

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

struct EventGuard {
  yaml_event_t* event;
  ~EventGuard() { yaml_event_delete(event); }
};

std::string text(const yaml_char_t* bytes) {
  return bytes ? reinterpret_cast<const char*>(bytes) : "";
}

// An explicit tag other than a default one, else empty.
std::string ownTag(const yaml_char_t* tag) {
  if (!tag) return {};
  const std::string t = text(tag);
  if (std::any_of(std::begin(kDefaultTags), std::end(kDefaultTags),
                  [&](const char* d) { return t == d; }))
    return {};
  return t;
}

// Builds the tree of one document event by event, so that the limits stop the read as soon
// as they are passed: libyaml's own loader reads the whole document first, and slows
// sharply with its depth.
class Loader {
 public:
  explicit Loader(yaml_parser_t& parser) : parser_(parser) {}

  // The next event; `after` names where a failure lies when it is past the first document.
  void next(yaml_event_t& event, const char* after = "") {
    if (!yaml_parser_parse(&parser_, &event)) {
      std::string message = "not YAML: ";
      message += parser_.problem ? parser_.problem : "unknown problem";
      if (*after) {
        message += after;
      } else {
        message += " at line " + std::to_string(parser_.problem_mark.line + 1) + ", column " +
                   std::to_string(parser_.problem_mark.column + 1);
        if (parser_.context) message += std::string(" (") + parser_.context + ")";
      }
      throw YamlError(message);
    }
  }

  // The node that `event` (a scalar, alias or collection start) opens, read to its end.
  YamlNode node(const yaml_event_t& event, int depth) {
    if (depth > kMaxDepth) throw YamlError("YAML nested too deeply");
    switch (event.type) {
      case YAML_ALIAS_EVENT:
        return alias(text(event.data.alias.anchor), depth);
      case YAML_SCALAR_EVENT: {
        count(1);
        YamlNode out;
        out.text.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                        event.data.scalar.length);
        out.style = fromLibyaml(event.data.scalar.style);
        out.tag = ownTag(event.data.scalar.tag);
        deepest_ = std::max(deepest_, depth);
        remember(text(event.data.scalar.anchor), out, 1, 0);
        return out;
      }
      case YAML_SEQUENCE_START_EVENT:
        return collection(YamlNode::Kind::Sequence, event.data.sequence_start.anchor,
                          event.data.sequence_start.tag, depth);
      case YAML_MAPPING_START_EVENT:
        return collection(YamlNode::Kind::Mapping, event.data.mapping_start.anchor,
                          event.data.mapping_start.tag, depth);
      default:
        throw YamlError("YAML node of unknown kind");
    }
  }

 private:
  struct Anchored {
    YamlNode node;
    std::size_t size;  // nodes, counted as the copies will count
    int height;        // levels below the node
  };

  void count(std::size_t nodes) {
    count_ += nodes;
    if (count_ > kMaxNodes) throw YamlError("YAML document too large");
  }

  YamlNode collection(YamlNode::Kind kind, const yaml_char_t* anchor, const yaml_char_t* tag,
                      int depth) {
    count(1);
    const std::size_t first = count_;
    const int deepest_before = deepest_;
    deepest_ = depth;
    YamlNode out;
    out.kind = kind;
    out.tag = ownTag(tag);
    const std::string anchor_name = text(anchor);  // the event goes before the children
    const yaml_event_type_t end =
        kind == YamlNode::Kind::Sequence ? YAML_SEQUENCE_END_EVENT : YAML_MAPPING_END_EVENT;
    for (;;) {
      yaml_event_t event;
      next(event);
      EventGuard guard{&event};
      if (event.type == end) break;
      YamlNode child = node(event, depth + 1);
      if (kind == YamlNode::Kind::Sequence) {
        out.items.push_back(std::move(child));
        continue;
      }
      yaml_event_t value_event;
      next(value_event);
      EventGuard value_guard{&value_event};
      out.entries.push_back({std::move(child), node(value_event, depth + 1)});
    }
    const int height = deepest_ - depth;
    deepest_ = std::max(deepest_before, deepest_);
    remember(anchor_name, out, count_ - first + 1, height);
    return out;
  }

  YamlNode alias(const std::string& name, int depth) {
    const auto found = anchors_.find(name);
    // An anchor still open here is a node that holds itself.
    if (found == anchors_.end())
      throw YamlError("YAML alias *" + name + " names no node before it");
    if (depth + found->second.height > kMaxDepth) throw YamlError("YAML nested too deeply");
    count(found->second.size);
    deepest_ = std::max(deepest_, depth + found->second.height);
    return found->second.node;
  }

  // Keeps a copy of an anchored node for its aliases. The copy counts towards the limit
  // too, so that anchors nested in anchors cannot make the read slow.
  void remember(const std::string& anchor, const YamlNode& node, std::size_t size, int height) {
    if (anchor.empty()) return;
    count(size);
    anchors_[anchor] = {node, size, height};
  }

  yaml_parser_t& parser_;
  std::size_t count_ = 0;
  int deepest_ = 0;  // the deepest level reached inside the collection being read
  std::map<std::string, Anchored> anchors_;
};

// Plain text that YAML readers resolve to null, a boolean or a number.
bool readsAsNonText(std::string_view text) {
  if (text.empty()) return true;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::array<std::string_view, 16> words = {
      "~", "null", "true", "false", "yes",   "no",   "on", "off",
      "y", "n",    ".inf", "-.inf", "+.inf", ".nan", "<<", "="};
  if (std::find(words.begin(), words.end(), lower) != words.end()) return true;
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i < text.size() && text[i] == '.') ++i;
  return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

class Emitter {
 public:
  Emitter() {
    if (!yaml_emitter_initialize(&emitter_)) throw YamlError("cannot start the YAML writer");
    yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_indent(&emitter_, 2);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }

  std::string document(const YamlNode& root) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    emit(event);
    // An empty scalar alone would be written as no text at all, which reads as no document:
    // "---" keeps it a document.
    const int implicit_start = root.isScalar() && root.text.empty() ? 0 : 1;
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, implicit_start);
    emit(event);
    node(root);
    yaml_document_end_event_initialize(&event, 1);
    emit(event);
    yaml_stream_end_event_initialize(&event);
    emit(event);
    return std::move(out_);
  }

 private:
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer), size);
    return 1;
  }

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
    const int implicit = n.tag.empty() ? 1 : 0;
    switch (n.kind) {
      case YamlNode::Kind::Scalar: {
        yaml_scalar_style_t style = toLibyaml(n.style);
        if (n.style == YamlNode::Style::Any && n.tag.empty() && readsAsNonText(n.text))
          style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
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
  for (const auto& entry : entries)
    if (entry.key.isScalar() && entry.key.text == key) return &entry.value;
  return nullptr;
}

YamlNode* YamlNode::find(std::string_view key) {
  return const_cast<YamlNode*>(static_cast<const YamlNode*>(this)->find(key));
}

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
  std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> parser_guard(&parser,
                                                                        yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  Loader loader(parser);
  // Stream start, then a document start or the stream's end.
  for (yaml_event_type_t wanted : {YAML_STREAM_START_EVENT, YAML_DOCUMENT_START_EVENT}) {
    yaml_event_t event;
    loader.next(event);
    EventGuard guard{&event};
    if (event.type == YAML_STREAM_END_EVENT) return std::nullopt;
    if (event.type != wanted) throw YamlError("not YAML: unexpected event at the start");
  }
  std::optional<YamlNode> result;
  {
    yaml_event_t event;
    loader.next(event);
    EventGuard guard{&event};
    result = loader.node(event, 0);
  }
  {
    yaml_event_t event;
    loader.next(event);
    EventGuard guard{&event};
    if (event.type != YAML_DOCUMENT_END_EVENT)
      throw YamlError("not YAML: the document goes on after its root node");
  }
  // A second document would be dropped at the next write: refuse the text instead.
  yaml_event_t event;
  loader.next(event, " after the first document");
  EventGuard guard{&event};
  if (event.type != YAML_STREAM_END_EVENT) throw YamlError("more than one YAML document");
  return result;
}

std::optional<YamlNode> readYamlFile(const std::filesystem::path& file) {
  std::string text;
  try {
    text = readTextFile(file, kMaxYamlFileBytes);
  } catch (const FileTooLargeError& e) {
    throw YamlError(e.what());
  }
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
