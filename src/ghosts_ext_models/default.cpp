/*
 * Builds a ghost from a folder's ghost.yaml and answers the event calls from it. The public
 * constructor runs loadData(), which reads and checks the mapping and the persona prompt, then
 * hands the result to the private constructor, which moves it into place. A bad file is thus
 * refused with GhostLoadError before any object exists. After that the event methods only look up
 * the kept mapping, with a default text for an absent key.
 */
#include "ghosts_ext_models/default.h"

#include <charconv>
#include <system_error>

#include "files/text_file.h"

namespace ostrelle::ghosts_ext_models::default_ {
namespace {

namespace fs = std::filesystem;

// The text of a scalar entry; a list or mapping where text belongs fails the load.
std::optional<std::string> textEntry(const YamlNode& data, const char* key) {
  const YamlNode* value = data.find(key);
  if (!value) return std::nullopt;
  if (!value->isScalar())
    throw GhostLoadError(std::string("ghost.yaml: the value of `") + key + "` must be text");
  return value->text;
}

// Only an unquoted scalar counts as null: `face_symbols: ~` means no symbols, while a quoted "~"
// is text and is refused as not being a mapping.
bool isNullScalar(const YamlNode& node) {
  return node.isScalar() && node.style == YamlNode::Style::Plain &&
         (node.text.empty() || node.text == "~" || node.text == "null");
}

FaceSymbols faceSymbols(const YamlNode& data) {
  const YamlNode* symbols = data.find("face_symbols");
  if (!symbols || isNullScalar(*symbols)) return {};
  if (!symbols->isMapping())
    throw GhostLoadError(
        "ghost.yaml: the value of `face_symbols` must map face symbols to surface ids");
  FaceSymbols result;
  for (const auto& [key, value] : symbols->entries) {
    if (!key.isScalar()) throw GhostLoadError("ghost.yaml: a key of `face_symbols` is not text");
    int id = 0;
    const std::string& t = value.text;
    // from_chars takes a minus sign but no plus, so a leading plus is skipped: "+12" gives 12.
    const char* first = t.data() + (t.starts_with('+') ? 1 : 0);
    const auto [end, error] = std::from_chars(first, t.data() + t.size(), id);
    // The end check refuses trailing characters: "3a" parses as 3 but stops before the a. A number
    // too large for an int sets `error` instead.
    if (!value.isScalar() || t.empty() || error != std::errc() || end != t.data() + t.size())
      throw GhostLoadError("ghost.yaml: `face_symbols` entry \"" + key.text +
                           "\" must be an integer surface id");
    result.emplace_back(key.text, id);
  }
  return result;
}

// The persona prompt file named by `basefile`, which must lie inside the ghost folder: a
// user-supplied ghost must not be able to send other files of the user to the chat service.
fs::path promptFile(const fs::path& folder, const std::string& name) {
  const fs::path relative(name);
  // Joining an absolute name to `folder` would drop `folder` altogether, so such names are refused
  // before the join.
  bool leaves = name.empty() || relative.is_absolute() || relative.has_root_name() ||
                relative.has_root_directory();
  // Whole components are compared: "a..b.txt" passes, while "sub/../x.txt" is refused even though
  // it would stay inside.
  for (const auto& part : relative)
    if (part == "..") leaves = true;
  if (leaves)
    throw GhostLoadError("ghost.yaml: `basefile` \"" + name +
                         "\" must name a file inside the ghost folder");
  const fs::path file = folder / relative;
  std::error_code ec;
  if (!fs::exists(file, ec)) throw GhostLoadError(name + " not found");
  const fs::path real_folder = fs::canonical(folder, ec);
  // Both calls share `ec`. The second is skipped when the first fails, as a success would clear
  // the error that the next check reports.
  const fs::path real_file = ec ? fs::path() : fs::canonical(file, ec);
  if (ec) throw GhostLoadError("cannot resolve " + file.string() + ": " + ec.message());
  // Compared by component, not by character: for the folder /g/a, the file /g/ab/p.txt fails
  // because the walk stops at "a" against "ab". A `basefile` of "." resolves to the folder itself,
  // leaves nothing after it and is refused too.
  const auto [folder_end, file_it] =
      std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
  if (folder_end != real_folder.end() || file_it == real_file.end())
    throw GhostLoadError("ghost.yaml: `basefile` \"" + name +
                         "\" leads outside the ghost folder (through a symbolic link)");
  // The resolved path is returned, so the caller reads the path that was checked and not the link
  // that led to it.
  return real_file;
}

}  // namespace

Ghost::Loaded Ghost::loadData(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(file, ec)) throw GhostLoadError("ghost.yaml not found");
  std::optional<YamlNode> document;
  try {
    document = readYamlFile(file);
  } catch (const std::exception& e) {
    throw GhostLoadError(e.what());
  }
  if (!document || !document->isMapping())
    throw GhostLoadError(file.string() + ": ghost.yaml does not hold a YAML mapping");

  Loaded loaded;
  loaded.data = std::move(*document);
  loaded.name = textEntry(loaded.data, "name").value_or("noname");
  loaded.face_symbols = faceSymbols(loaded.data);
  for (const char* key : {"OnBoot", "OnClicked", "OnInterval", "OnClose", "basefile"})
    textEntry(loaded.data, key);  // checks the kind now rather than at each event
  // An inline `base` wins: `basefile` is then never resolved, so it does not matter whether that
  // file exists.
  if (auto base = textEntry(loaded.data, "base")) {
    loaded.base_prompt = std::move(*base);
    return loaded;
  }
  const std::string name = textEntry(loaded.data, "basefile").value_or("prompt_template.txt");
  const fs::path prompt = promptFile(folder, name);
  try {
    loaded.base_prompt = readTextFile(prompt);
  } catch (const std::exception& e) {
    throw GhostLoadError(e.what());
  }
  return loaded;
}

// `path` is copied here, not moved: loadData()'s arguments read it too, and the order in which
// arguments are evaluated is unspecified.
Ghost::Ghost(std::string path) : Ghost(path, loadData(fs::path(path) / "ghost.yaml", path)) {}

Ghost::Ghost(std::string path, Loaded loaded)
    : ostrelle::Ghost(std::move(loaded.name), std::move(path), std::move(loaded.face_symbols)),
      data_(std::move(loaded.data)),
      base_prompt_(std::move(loaded.base_prompt)) {}

// Takes the text without checking its kind, because loadData() has already refused non-text values
// for the event keys. A new event key must join the list there as well. A key that is present wins
// over the fallback even when its text is empty.
std::string Ghost::eventPrompt(const char* key, const char* fallback) const {
  const YamlNode* value = data_.find(key);
  return value ? value->text : fallback;
}

ChatMessage Ghost::Base() const {
  return message(base_prompt_);
}
ChatMessage Ghost::OnBoot() const {
  return message(eventPrompt("OnBoot", kDefaultOnBoot));
}
ChatMessage Ghost::OnClicked() const {
  return message(eventPrompt("OnClicked", kDefaultOnClicked));
}
ChatMessage Ghost::OnInterval() const {
  return message(eventPrompt("OnInterval", kDefaultOnInterval));
}
ChatMessage Ghost::OnClose() const {
  return message(eventPrompt("OnClose", kDefaultOnClose));
}

}  // namespace ostrelle::ghosts_ext_models::default_
