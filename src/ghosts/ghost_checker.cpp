/*
 * Examines one ghost folder and gathers what is wrong with it as findings in Japanese and English,
 * each with a severity, a file and, where known, a line. A single-use object makes the pass: it
 * reads the definition, takes the persona and the face symbols from it, decodes the surface
 * pictures, then compares these with each other and with the files on disk. The order matters,
 * because each stage leaves fields that later ones read: the face symbols need the persona text
 * and the picture count, and the walk over the files needs the persona's file name. A fault in one
 * stage becomes a finding and the later stages still run, so one pass shows as much as it can; a
 * missing folder alone ends it at once. The result counts as loadable when none of its findings is
 * an error.
 */
#include "ghosts/ghost_checker.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "files/text_file.h"
#include "files/yaml_document.h"
#include "ghosts/ghost.h"
#include "ghosts/ghost_catalogue.h"
#include "ghosts_ext_models/default.h"
#include "tokenizer/tokenizer.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using Severity = GhostFinding::Severity;

// The keys ghost.yaml may hold; any other is ignored by the program (often a typo).
const std::set<std::string, std::less<>> kKnownKeys = {
    "name", "face_symbols", "base", "basefile", "OnBoot", "OnClicked", "OnInterval", "OnClose"};
// The known keys whose value must be a scalar: kKnownKeys without face_symbols, which takes a
// mapping. A new text key has to go into both tables, or it is reported as unknown or its type
// goes unchecked.
const char* const kTextKeys[] = {"name",      "base",       "basefile", "OnBoot",
                                 "OnClicked", "OnInterval", "OnClose"};

// A picture above this many pixels is refused before it is decoded.
constexpr std::size_t kMaxSurfacePixels = 8192u * 8192u;

// The 1-based line of `text` that starts the entry `key` of the top mapping (written bare or
// quoted at the start of a line), or 0.
int lineOfKey(std::string_view text, std::string_view key) {
  int line = 1;
  std::size_t start = 0;
  // `<=` rather than `<`: a text ending in a newline has one last, empty line starting at
  // text.size(). The break below ends the loop there.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view l = text.substr(start, end - start);
    for (const std::string_view quote : {"", "\"", "'"}) {
      const std::string written = std::string(quote) + std::string(key) + std::string(quote);
      if (l.starts_with(written)) {
        // The key must be followed by a colon, with blanks allowed between. Searching for `base`
        // in the line "basefile: a.txt" leaves "file: a.txt", which does not begin with a colon,
        // so the longer key is not taken for the shorter one. An indented key is not matched
        // either, since the comparison is tied to the start of the line.
        std::string_view rest = l.substr(written.size());
        while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
        if (rest.starts_with(':')) return line;
      }
    }
    if (end == text.size()) break;
    start = end + 1;
    ++line;
  }
  return 0;
}

// The 1-based line of the first occurrence of `needle` at or after line `from`, or `from`.
int lineOfText(std::string_view text, std::string_view needle, int from) {
  int line = 1;
  std::size_t start = 0;
  // Skips to the start of line `from`. With `from` 0, the "not found" of lineOfKey, nothing is
  // skipped and the whole text is searched.
  while (line < from) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return from;
    start = end + 1;
    ++line;
  }
  const std::size_t at = text.find(needle, start);
  if (at == std::string_view::npos) return from;
  return line + static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(start),
                                            text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// libyaml's place in an error message ("... at line N, column M"), or 0.
int lineOfYamlError(std::string_view message) {
  // The last place in the message is taken when it names several.
  const std::size_t at = message.rfind("at line ");
  if (at == std::string_view::npos) return 0;
  int line = 0;
  const char* first = message.data() + at + 8;
  std::from_chars(first, message.data() + message.size(), line);
  return line;
}

// True for a value left out or written as a bare null. The style is tested because a quoted "" or
// "null" is text, not a null.
bool isNullScalar(const YamlNode& node) {
  return node.isScalar() && node.style == YamlNode::Style::Plain &&
         (node.text.empty() || node.text == "~" || node.text == "null");
}

// True when `inner` (made canonical) lies inside the canonical `folder`.
bool liesInside(const fs::path& folder, const fs::path& inner) {
  // Compares whole path components, not characters, so /g/cat2 does not count as inside /g/cat.
  // The folder itself does count as inside. Both paths must be canonical, or a link or ".." in one
  // of them would spoil the comparison.
  const auto [folder_end, inner_it] =
      std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end());
  return folder_end == folder.end();
}

// The prefix, one digit and the suffix make 12 characters at least, so "surface.png" fails. What
// stands between the first digit and the suffix is not looked at: "surface0a.png" passes.
bool isSurfaceName(std::string_view name) {
  constexpr std::string_view prefix = "surface", suffix = ".png";
  return name.size() >= prefix.size() + 1 + suffix.size() && name.starts_with(prefix) &&
         name[prefix.size()] >= '0' && name[prefix.size()] <= '9' && name.ends_with(suffix);
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, and the bytes of a Japanese file name can be negative as plain char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// What the shell check needs to know of a picture; the pixels themselves are dropped after
// decoding.
struct Picture {
  unsigned width = 0, height = 0;
  bool alpha = false;
};

// Decodes the whole PNG file, so that a picture cut short is found too. Fails with libpng's
// reason.
std::optional<Picture> readPicture(const fs::path& file, std::string& reason) {
  png_image image{};
  // libpng's simplified interface wants the structure zeroed and its version set before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    reason = image.message;
    return std::nullopt;
  }
  // Must be filled in before `format` is overwritten below: afterwards the alpha flag would be set
  // for every picture. At this point only the header has been read.
  Picture picture{image.width, image.height, (image.format & PNG_FORMAT_FLAG_ALPHA) != 0};
  // Widened before multiplying, so that two large unsigned sizes do not wrap around to a small
  // product. Exactly 8192 x 8192 is still accepted.
  if (std::size_t(image.width) * image.height > kMaxSurfacePixels) {
    // Needed on this path because the read is given up between begin and finish, and libpng still
    // holds its state.
    png_image_free(&image);
    reason = "the picture is larger than 8192 x 8192 pixels";
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  // RGBA takes four bytes a pixel, so with the limit above the buffer is at most 256 MiB.
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    reason = image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

// Holds the state of one check. run() may be called once per object, since finish() moves the
// result out.
class Checker {
 public:
  Checker(fs::path folder, bool count_tokens)
      : folder_(std::move(folder)), count_tokens_(count_tokens) {}

  GhostCheck run() {
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) {
      add(Severity::Error, "no-folder", "", 0,
          "フォルダーがありません。ゴーストのフォルダーを指定してください。",
          "There is no such folder. Give the path of a ghost folder.");
      return finish();
    }
    // Resolved once, for checkFiles to compare link targets with.
    real_folder_ = fs::canonical(folder_, ec);
    // A path ending in a separator has an empty last component: for "ghosts/cat/" the name is
    // taken from the parent path, "ghosts/cat", and is "cat".
    const std::string folder_name = folder_.filename().empty()
                                        ? folder_.parent_path().filename().string()
                                        : folder_.filename().string();
    if (folder_name.starts_with('.'))
      add(Severity::Warning, "hidden-folder", "", 0,
          "フォルダー名が「.」で始まるため、ゴーストのメニューに出ません。名前を変えてください。",
          "The folder name begins with a dot, so the ghost menu leaves it out. Rename the "
          "folder.");
    // With both definition files present, ghost.yaml decides and the folder is checked as an
    // external ghost.
    if (fs::exists(folder_ / "ghost.yaml", ec)) {
      checkExternal();
    } else if (fs::exists(folder_ / "ghost_info.yaml", ec)) {
      checkBuiltin(folder_name);
    } else {
      add(Severity::Error, "no-definition", "ghost.yaml", 0,
          "ghost.yaml がありません。見本のゴースト (sample) の ghost.yaml を写して、name を書いて"
          "ください。",
          "ghost.yaml not found. Copy the sample ghost's ghost.yaml and set its name.");
    }
    // These run even when the definition was unusable. With no face symbols read, checkFaceSymbols
    // then has nothing to do, while the pictures and files are still checked. checkShell has to
    // come before checkFaceSymbols, which needs its picture count.
    checkShell();
    checkFaceSymbols();
    checkFiles();
    return finish();
  }

 private:
  // `file` is relative to the ghost folder, and empty for the folder itself; `line` is 0 when
  // there is no line to point at. `code` stays the same in both languages.
  void add(Severity severity, std::string code, std::string file, int line, std::string ja,
           std::string en) {
    result_.findings.push_back(
        {severity, std::move(code), std::move(file), line, std::move(ja), std::move(en)});
  }

  // Looks at the findings made so far, so its answer depends on when it is called.
  bool hasError() const {
    return std::any_of(result_.findings.begin(), result_.findings.end(),
                       [](const GhostFinding& f) { return f.severity == Severity::Error; });
  }

  GhostCheck finish() {
    // Orders by the numeric value of the severity, which makes the order of the enumerators in
    // GhostFinding part of the output. The sort is stable so that findings of one severity keep
    // the order in which the checks made them.
    std::stable_sort(result_.findings.begin(), result_.findings.end(),
                     [](const GhostFinding& a, const GhostFinding& b) {
                       return static_cast<int>(a.severity) < static_cast<int>(b.severity);
                     });
    return std::move(result_);
  }

  // Reads the definition file as YAML; nothing when it cannot be used at all.
  std::optional<YamlNode> readDefinition(const std::string& file) {
    std::error_code ec;
    if (!fs::is_regular_file(folder_ / file, ec)) {
      // A pipe or a device would hold the reader up for ever.
      add(Severity::Error, "unreadable-definition", file, 0,
          "普通のファイルではありません。普通のテキストファイルにしてください。",
          "is not a plain file. Make it a plain text file.");
      return std::nullopt;
    }
    try {
      // Kept in the field, not just parsed, because the later checks look up line numbers in it.
      text_ = readTextFile(folder_ / file, kMaxYamlFileBytes);
    } catch (const std::exception& e) {
      add(Severity::Error, "unreadable-definition", file, 0,
          std::string("読めません: ") + e.what() +
              "。ファイルの権限と大きさ (1 MiB まで) を確かめてください。",
          std::string("cannot be read: ") + e.what() +
              ". Check its permissions and its size (up to 1 MiB).");
      return std::nullopt;
    }
    std::optional<YamlNode> document;
    try {
      document = parseYaml(text_);
    } catch (const YamlError& e) {
      // The line comes out of the parser's message text, since no parsed document exists to search
      // for a key; it is 0 when the message names no place.
      add(Severity::Error, "yaml-syntax", file, lineOfYamlError(e.what()),
          std::string("YAML として読めません (") + e.what() +
              ")。「[」や「{」で始まる値は引用符で囲んでください。",
          std::string("is not valid YAML (") + e.what() +
              "). Quote values that begin with [ or {.");
      return std::nullopt;
    }
    // Covers both a parse that yields no document and one whose top is a list or a single value.
    // Callers may therefore use find() and entries on what they get.
    if (!document || !document->isMapping()) {
      add(Severity::Error, "not-a-mapping", file, 0,
          "「キー: 値」の形の YAML の辞書ではありません。少なくとも「name: "
          "名前」を書いてください。",
          "does not hold a YAML mapping of \"key: value\" entries. Write at least \"name: "
          "<name>\".");
      return std::nullopt;
    }
    return document;
  }

  void checkName(const YamlNode& data, const std::string& file) {
    const YamlNode* name = data.find("name");
    if (!name) {
      add(Severity::Error, "no-name", file, 0,
          "name がないため、ゴーストのメニューに出ません。「name: 名前」を書いてください。",
          "has no `name`, so the ghost menu leaves the ghost out. Add \"name: <name>\".");
    } else if (name->isScalar()) {
      // Besides being reported, the name goes into the status block that checkPersona counts
      // tokens for, so it has to be set before that.
      result_.name = name->text;
    }
  }

  void checkExternal() {
    const std::string file = "ghost.yaml";
    std::optional<YamlNode> data = readDefinition(file);
    // Leaves persona_ and persona_file_ unset; the later checks treat that as "no persona known".
    if (!data) return;
    checkName(*data, file);
    for (const auto& entry : data->entries) {
      // A key that is itself a list or a mapping has no text to compare or to show, so it is
      // passed over.
      if (!entry.key.isScalar() || kKnownKeys.contains(entry.key.text)) continue;
      add(Severity::Warning, "unknown-key", file, lineOfKey(text_, entry.key.text),
          "キー「" + entry.key.text +
              "」は使われません。綴りを確かめてください (使えるキー: name, face_symbols, base, "
              "basefile, OnBoot, OnClicked, OnInterval, OnClose)。",
          "the key `" + entry.key.text +
              "` is not used. Check its spelling (the keys are name, face_symbols, base, "
              "basefile, OnBoot, OnClicked, OnInterval, OnClose).");
    }
    // find() gives null for an absent key, which is no fault here; a missing `name` is reported by
    // checkName.
    for (const char* key : kTextKeys) {
      const YamlNode* value = data->find(key);
      if (value && !value->isScalar())
        add(Severity::Error, "not-text", file, lineOfKey(text_, key),
            std::string("「") + key +
                "」の値は文字列にしてください (リストや辞書は使えません)。「[」や「{」で始まる値は"
                "引用符で囲みます。",
            std::string("the value of `") + key +
                "` must be text, not a list or a mapping. Quote a value that begins with [ or "
                "{.");
    }
    checkFaceSymbolEntries(*data, file);

    // The persona, read exactly as the program reads it.
    const YamlNode* basefile = data->find("basefile");
    // `base` wins over `basefile`, and persona_file_ then stays unset, which is how the later
    // checks know that the text stands in ghost.yaml. With neither key usable the name falls back
    // to prompt_template.txt.
    if (!data->find("base"))
      persona_file_ = basefile && basefile->isScalar() ? basefile->text : "prompt_template.txt";
    // Taken before the load, so that it covers the faults found above but not what the load itself
    // turns up.
    const bool other_errors = hasError();
    try {
      persona_ = ghosts_ext_models::default_::Ghost::loadData(folder_ / file, folder_).base_prompt;
    } catch (const std::exception& e) {
      // When an error was already reported, the load may have failed for that same reason, and a
      // persona finding on top would mislead.
      if (!other_errors) personaFailure(*data, e.what());
    }
    // Another fault stops the load before the persona: read it alone, for what else it shows.
    if (!persona_ && other_errors) {
      // Follows the same choice as above: `base` first, then the file. The file is read only for a
      // relative path without ".." anywhere in it, which keeps "../other.txt" from being opened
      // here.
      const YamlNode* base = data->find("base");
      if (base && base->isScalar()) {
        persona_ = base->text;
      } else if (persona_file_ && fs::path(*persona_file_).is_relative() &&
                 persona_file_->find("..") == std::string::npos) {
        // A failure here adds no finding. persona_ stays unset and the checks on its text are
        // skipped until the other errors are mended.
        try {
          persona_ = readTextFile(folder_ / *persona_file_,
                                  ghosts_ext_models::default_::kMaxPersonaFileBytes);
        } catch (const std::exception&) {
        }
      }
    }
    // checkPersona dereferences persona_ without testing it, so it may be called only when the
    // text is there.
    if (persona_) checkPersona();
  }

  // Called only when no earlier error was found, so `basefile`, if present, is known to be a
  // scalar and its text can be used as the file name.
  void personaFailure(const YamlNode& data, const std::string& reason) {
    const YamlNode* basefile = data.find("basefile");
    const std::string name = basefile ? basefile->text : "prompt_template.txt";
    // The cause is told from the wording of the exception: these two tests match text the loader
    // writes. If that wording changes, the failure falls through to the general
    // "persona-unreadable" finding below.
    if (reason.find("the ghost folder") != std::string::npos) {
      add(Severity::Error, "basefile-outside", "ghost.yaml", lineOfKey(text_, "basefile"),
          "basefile「" + name +
              "」がゴーストのフォルダーの外を指しています。人物設定のファイルをフォルダーの中に置き"
              "、"
              "その名前を書いてください。",
          "`basefile` \"" + name +
              "\" leads outside the ghost folder. Put the persona file inside the folder and "
              "name it there.");
    } else if (reason == name + " not found") {
      // Filed under the missing file's own name rather than ghost.yaml, since creating that file
      // is the first remedy offered.
      add(Severity::Error, "no-persona", name, 0,
          "人物設定のファイルがありません。このファイルを作るか、ghost.yaml の basefile か base "
          "を直してください。",
          "The persona file is missing. Create it, or fix `basefile` or `base` in "
          "ghost.yaml.");
    } else {
      add(Severity::Error, "persona-unreadable", name, 0,
          "人物設定を読めません: " + reason + "。ファイルは UTF-8 で 4 MiB までにしてください。",
          "The persona cannot be read: " + reason + ". Keep it UTF-8 and at most 4 MiB.");
    }
  }

  void checkBuiltin(const std::string& folder_name) {
    // Set first, because checkFaceSymbols uses it to choose the file it reports on, whatever
    // happens below.
    result_.builtin = true;
    const std::string file = "ghost_info.yaml";
    // An unusable ghost_info.yaml does not stop the rest: the built-in ghost is chosen by folder
    // name, not from this file.
    if (std::optional<YamlNode> data = readDefinition(file)) checkName(*data, file);
    try {
      // Two levels up, as built-in ghosts lie in <resources>/ghosts/<name>: /r/ghosts/tovani gives
      // /r.
      const fs::path resources = fs::absolute(folder_).parent_path().parent_path();
      const auto ghost = loadGhostInt(fs::absolute(folder_).string(), resources);
      // These come from the compiled ghost and have no line in a file, so face_symbol_lines_ stays
      // empty.
      face_symbols_ = ghost->face_symbols();
      // Set before the read, so that checkFiles counts the file as used even when reading it
      // fails.
      persona_file_ = "prompt_template.txt";
      persona_ =
          readTextFile(folder_ / *persona_file_, ghosts_ext_models::default_::kMaxPersonaFileBytes);
    } catch (const GhostLoadError& e) {
      add(Severity::Error, "no-builtin", file, 0,
          "組み込みゴースト「" + folder_name + "」はありません (" + e.what() +
              ")。自作のゴーストには ghost_info.yaml ではなく ghost.yaml を使ってください。",
          "there is no built-in ghost \"" + folder_name + "\" (" + e.what() +
              "). A ghost of your own needs ghost.yaml, not ghost_info.yaml.");
      // Returns here and below because persona_ is unset, and checkPersona needs it.
      return;
    } catch (const std::exception& e) {
      add(Severity::Error, "persona-unreadable", "prompt_template.txt", 0,
          std::string("人物設定を読めません: ") + e.what() + "。",
          std::string("The persona cannot be read: ") + e.what() + ".");
      return;
    }
    checkPersona();
  }

  void checkFaceSymbolEntries(const YamlNode& data, const std::string& file) {
    const YamlNode* symbols = data.find("face_symbols");
    // A `face_symbols:` with nothing after it means no symbols, and is no fault.
    if (!symbols || isNullScalar(*symbols)) return;
    const int at = lineOfKey(text_, "face_symbols");
    if (!symbols->isMapping()) {
      add(Severity::Error, "face-symbols-not-mapping", file, at,
          "face_symbols は「\"[記号]\": 番号」の辞書にしてください。",
          "`face_symbols` must map each face symbol to a surface id: \"[symbol]\": 0.");
      return;
    }
    for (const auto& [key, value] : symbols->entries) {
      int id = 0;
      const std::string& t = value.text;
      // from_chars does not accept a leading plus sign, so it is stepped over: "+3" gives 3. A
      // minus sign is left to from_chars.
      const char* first = t.data() + (t.starts_with('+') ? 1 : 0);
      const auto [end, error] = std::from_chars(first, t.data() + t.size(), id);
      // Searched from the line of `face_symbols` on, so that the same text higher up, in the name
      // for instance, is not taken for the entry.
      const int line = lineOfText(text_, key.text, at);
      // The number must use up the whole value: "1.5" stops at the point and is refused, as is
      // "99999999999", which does not fit an int.
      if (!key.isScalar() || !value.isScalar() || t.empty() || error != std::errc() ||
          end != t.data() + t.size()) {
        add(Severity::Error, "face-symbol-not-id", file, line,
            "表情記号「" + key.text + "」の値は表情番号 (0, 1, 2 … の整数) にしてください。",
            "face symbol \"" + key.text +
                "\" must map to a surface id (an integer: 0, 1, 2, ...).");
        continue;
      }
      // Pushed together with its line, so that index k means the same entry in both vectors.
      // Refused entries go into neither.
      face_symbols_.emplace_back(key.text, id);
      face_symbol_lines_.push_back(line);
    }
  }

  // Needs persona_ to be set, and result_.name as far as it is known.
  void checkPersona() {
    const std::string file = persona_file_.value_or("ghost.yaml");
    // A persona in its own file is reported without a line; one written in ghost.yaml points at
    // its `base` key.
    const int line = persona_file_ ? 0 : lineOfKey(text_, "base");
    if (persona_->find_first_not_of(" \t\r\n") == std::string::npos) {
      add(Severity::Warning, "persona-empty", file, line,
          "人物設定が空です。キャラクターが誰で、どう話し、どの表情記号を使うかを書いてください。",
          "The persona is empty. Write who the character is, how it speaks and which face "
          "symbols it uses.");
      return;
    }
    // Without counting, an over-long persona and special-token text go unnoticed, so the result
    // can hold fewer errors than a counted one.
    if (!count_tokens_) return;
    const tokenizer::Encoding* encoding = nullptr;
    try {
      encoding = &tokenizer::get_encoding("cl100k_base");
    } catch (const std::exception& e) {
      // Only a warning: failing to get the encoding says nothing against the ghost.
      add(Severity::Warning, "tokens-uncounted", file, line,
          std::string("人物設定のトークン数を数えられませんでした: ") + e.what(),
          std::string("The persona's tokens could not be counted: ") + e.what());
      return;
    }
    int tokens = 0;
    try {
      // As the exchange counts a log holding only the persona with its status block.
      const std::string content = *persona_ + statusBlock(result_.name, std::time(nullptr));
      // The role word and the fixed additions count too: content of 900 tokens with 1 for "user"
      // makes 900 + 1 + 4 + 3 = 908. This must stay in step with the exchange's own count, or the
      // limit reported here would not be the one that applies.
      tokens =
          static_cast<int>(encoding->encode(content).size() + encoding->encode("user").size()) + 4 +
          3;
    } catch (const std::exception& e) {
      // encode() throwing is taken to mean special-token text in the persona, and is an error
      // because the ghost could not hold a conversation.
      add(Severity::Error, "persona-special-token", file, line,
          std::string(
              "人物設定に特別なトークンの文字列 (<|endoftext|> など) があり、会話が送れません: ") +
              e.what(),
          std::string("The persona holds special-token text (such as <|endoftext|>), so no "
                      "request can be sent: ") +
              e.what());
      return;
    }
    const std::string count = std::to_string(tokens);
    const std::string limit = std::to_string(kConversationTokenLimit);
    // A persona of exactly the limit is not an error here, though it leaves 0 tokens for the
    // conversation.
    if (tokens > kConversationTokenLimit) {
      add(Severity::Error, "persona-too-long", file, line,
          "人物設定が " + count + " トークンあり、上限の " + limit +
              " トークンを超えています。会話ができません。短くしてください。",
          "The persona is " + count + " tokens, over the limit of " + limit +
              " for the whole conversation: the ghost cannot talk. Shorten it.");
    } else if (tokens > kPersonaTokenWarning) {
      add(Severity::Warning, "persona-long", file, line,
          "人物設定が " + count + " トークンあり、上限 " + limit +
              " トークンのうち会話に残るのは " + std::to_string(kConversationTokenLimit - tokens) +
              " トークンだけです。短くすると会話を長く覚えていられます。",
          "The persona is " + count + " tokens of the limit of " + limit + ": only " +
              std::to_string(kConversationTokenLimit - tokens) +
              " are left for the conversation. Shorten it so the ghost remembers more.");
    }
  }

  void checkShell() {
    const Shell shell((folder_ / "shell").string());
    // Also the bound for the face symbols' ids. It stays 0 without pictures, and checkFaceSymbols
    // then skips its range test, so that one missing shell does not bring a warning for each
    // symbol.
    surfaces_ = static_cast<int>(shell.size());
    if (shell.empty()) {
      add(Severity::Error, "no-surfaces", "shell", 0,
          "表情の絵がありません。shell/ に surface0000.png, surface0001.png, … を置いてください。",
          "There are no surface pictures. Put surface0000.png, surface0001.png, ... in "
          "shell/.");
      return;
    }
    // The first picture that could be read, which the sizes of the later ones are measured
    // against.
    std::optional<Picture> first;
    std::string first_file;
    for (int id = 0; id < shell.size(); ++id) {
      const fs::path path = shell.getSurfacePathFromId(id);
      const std::string file = "shell/" + path.filename().string();
      const std::string name = path.filename().string();
      int number = -1;
      // Reads the digits after the 7 letters of "surface"; -1 stays when there are none. With only
      // surface0000.png and surface0002.png, the second has id 1 but number 2, and is warned
      // about.
      std::from_chars(name.data() + 7, name.data() + name.size(), number);
      if (number != id)
        add(Severity::Warning, "surface-order", file, 0,
            "名前順で " + std::to_string(id) + " 番目の絵なので、表情番号は " + std::to_string(id) +
                " です (名前の数字ではありません)。surface0000.png から 4 桁の連番にしてください。",
            "this is picture " + std::to_string(id) + " in name order, so its surface id is " +
                std::to_string(id) +
                ", not the number in its name. Number the files surface0000.png, "
                "surface0001.png, ... without gaps.");
      std::string reason;
      const std::optional<Picture> picture = readPicture(path, reason);
      if (!picture) {
        // The ghost still loads; the character shows nothing while this surface is on.
        add(Severity::Warning, "surface-unreadable", file, 0,
            "PNG として読めません (" + reason + ")。PNG で保存し直してください。",
            "cannot be read as a PNG (" + reason + "). Save it again as PNG.");
        // Skipped before `first` is set, so an unreadable picture never becomes the reference for
        // size.
        continue;
      }
      if (!picture->alpha)
        add(Severity::Warning, "surface-no-alpha", file, 0,
            "透明部分 (アルファチャンネル) "
            "がないため、キャラクターが四角い絵になります。背景を透明にして"
            "保存してください。",
            "has no alpha channel, so the character stands in a square. Save it with a "
            "transparent background.");
      if (!first) {
        first = picture;
        first_file = file;
        continue;
      }
      // Works in both directions, as the larger is compared with the smaller: 100 against 300
      // gives the same answer as 300 against 100. Multiplying instead of dividing avoids a
      // division by zero.
      const auto differs = [](unsigned a, unsigned b) {
        return std::max(a, b) > kSurfaceSizeFactor * std::min(a, b);
      };
      if (differs(picture->width, first->width) || differs(picture->height, first->height))
        add(Severity::Warning, "surface-size", file, 0,
            std::to_string(picture->width) + " x " + std::to_string(picture->height) + " で、" +
                first_file + " (" + std::to_string(first->width) + " x " +
                std::to_string(first->height) +
                ") "
                "と大きさが大きく違います。表情を変えるとキャラクターの大きさが変わります。同じ大き"
                "さ"
                "にそろえてください。",
            "is " + std::to_string(picture->width) + " x " + std::to_string(picture->height) +
                ", very different from " + first_file + " (" + std::to_string(first->width) +
                " x " + std::to_string(first->height) +
                "): the character changes size with its face. Draw all pictures at one size.");
    }
  }

  void checkFaceSymbols() {
    for (std::size_t k = 0; k < face_symbols_.size(); ++k) {
      const auto& [symbol, id] = face_symbols_[k];
      const std::string file = result_.builtin ? "prompt_template.txt" : "ghost.yaml";
      // Built-in ghosts have symbols but no lines, so the index is tested first.
      const int line = k < face_symbol_lines_.size() ? face_symbol_lines_[k] : 0;
      // Negative ids down to -surfaces_ are let through: with 3 pictures, -3 to 2 pass, while 3
      // and -4 are warned about.
      if (surfaces_ > 0 && (id >= surfaces_ || id < -surfaces_))
        add(Severity::Warning, "face-symbol-no-surface", file, line,
            "表情記号「" + symbol + "」の表情番号 " + std::to_string(id) +
                " の絵がありません (絵は " + std::to_string(surfaces_) + " 枚、番号は 0 から " +
                std::to_string(surfaces_ - 1) + ")。番号を直すか絵を足してください。",
            "face symbol \"" + symbol + "\" names surface " + std::to_string(id) +
                ", but there are " + std::to_string(surfaces_) + " pictures (ids 0 to " +
                std::to_string(surfaces_ - 1) + "). Fix the id or add the picture.");
      // A plain search for the symbol's exact bytes anywhere in the persona. Without a persona
      // text there is nothing to compare, and the test is skipped.
      if (persona_ && persona_->find(symbol) == std::string::npos)
        add(Severity::Warning, "face-symbol-untaught", persona_file_.value_or("ghost.yaml"), 0,
            "人物設定に表情記号「" + symbol +
                "」が出てきません。モデルは教わった記号しか書かないので、いつ使うかを人物設定に書い"
                "て"
                "ください。",
            "the persona never mentions the face symbol \"" + symbol +
                "\". The model writes only the symbols it is taught: say in the persona when "
                "to use it.");
    }
  }

  // Every entry of the folder: links that lead outside it, and files the program never reads.
  void checkFiles() {
    // Paths relative to the ghost folder, in the form the walk below produces.
    std::set<std::string> used = {"ghost.yaml", "ghost_info.yaml", "messages.json", "shell"};
    // Normalized so that a `basefile` written "./persona.txt" matches the walk's "persona.txt".
    if (persona_file_) used.insert(fs::path(*persona_file_).lexically_normal().string());
    std::error_code ec;
    // Links to folders are not followed, which keeps the walk inside the ghost folder and out of
    // loops.
    fs::recursive_directory_iterator it(folder_, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path relative = it->path().lexically_relative(folder_);
      const std::string file = relative.generic_string();
      std::error_code kind_ec;
      if (it->is_symlink(kind_ec)) {
        std::error_code real_ec;
        // The weak form also resolves a path whose last parts do not exist, so a dangling link can
        // still be judged by where it points.
        const fs::path target = fs::weakly_canonical(it->path(), real_ec);
        if (real_ec || !liesInside(real_folder_, target))
          add(Severity::Warning, "link-outside", file, 0,
              "フォルダーの外を指すリンクです。ほかの人の手元では壊れ、アーカイブにも入りません。"
              "ファイルそのものをフォルダーに置いてください。",
              "is a link that leads outside the ghost folder: it breaks on anyone else's "
              "machine and cannot be packed. Put the file itself in the folder.");
      }
      const std::string top = relative.begin()->string();
      if (it.depth() == 0) {
        if (it->is_directory(kind_ec)) {
          if (top != "shell" && !used.contains(top)) {
            // A folder holding the persona file, such as "text" for "text/persona.txt", gets no
            // note.
            if (!(persona_file_ && fs::path(*persona_file_).begin()->string() == top))
              ignored(file + "/", true);
            // The walk does not go into it, so one note stands for the whole folder instead of one
            // for each file in it.
            it.disable_recursion_pending();
          }
          continue;
        }
        // Files beginning with .messages.json.tmp- belong to the conversation log messages.json,
        // so they are passed over in silence.
        if (!used.contains(top) && !top.starts_with(".messages.json.tmp-")) ignored(file, false);
        continue;
      }
      // Beyond this point come only entries directly in shell/. A persona file kept there is in
      // `used` and leaves here without a note.
      if (top != "shell" || it.depth() != 1 || used.contains(file)) {
        if (it.depth() >= 1 && top == "shell" && it->is_directory(kind_ec)) {
          ignored(file + "/", true);
          it.disable_recursion_pending();
        }
        continue;
      }
      const std::string name = relative.filename().string();
      if (isSurfaceName(name) && it->is_regular_file(kind_ec)) continue;
      if (it->is_directory(kind_ec)) continue;
      // Tried in lower case after the exact test has failed: "Surface0001.PNG" would be a surface
      // but for its letters, which deserves a warning rather than the plain note.
      if (isSurfaceName(lowered(name)))
        add(Severity::Warning, "surface-misnamed", file, 0,
            "名前の大文字・小文字が違うため、表情の絵として使われません。「surface0000."
            "png」のように"
            "小文字で付けてください。",
            "is not used as a surface: names are case-sensitive. Name it in lower case, like "
            "surface0000.png.");
      else
        ignored(file, false);
    }
  }

  // A note, the mildest kind: it has no effect on loads().
  void ignored(const std::string& file, bool folder) {
    add(Severity::Note, "ignored-file", file, 0,
        folder ? "このフォルダーは使われません。" : "このファイルは使われません。",
        folder ? "this folder is not used by the program."
               : "this file is not used by the program.");
  }

  fs::path folder_;
  bool count_tokens_;
  // folder_ with its links resolved; folder_ itself is kept as given, for opening files and for
  // relative names.
  fs::path real_folder_;
  GhostCheck result_;
  std::string text_;  // the definition file's text, for line numbers
  // Unset means the text could not be had; a persona that is there but blank is set, and gets its
  // own warning.
  std::optional<std::string> persona_;
  std::optional<std::string> persona_file_;  // relative; none when ghost.yaml gives `base`
  FaceSymbols face_symbols_;
  // One line for each entry of face_symbols_ read from ghost.yaml; empty for a built-in ghost.
  std::vector<int> face_symbol_lines_;
  int surfaces_ = 0;
};

}  // namespace

bool GhostCheck::loads() const {
  // Warnings and notes do not count, and an empty list of findings gives true.
  return std::none_of(findings.begin(), findings.end(),
                      [](const GhostFinding& f) { return f.severity == Severity::Error; });
}

GhostCheck checkGhostFolder(const fs::path& folder, bool count_tokens) {
  // A new Checker for every call, as one can be run only once.
  return Checker(folder, count_tokens).run();
}

std::string describeFinding(const GhostFinding& finding, bool japanese) {
  std::string out = finding.file.empty() ? "." : finding.file;
  if (finding.line > 0) out += ":" + std::to_string(finding.line);
  switch (finding.severity) {
    case Severity::Error:
      out += japanese ? ": エラー: " : ": error: ";
      break;
    case Severity::Warning:
      out += japanese ? ": 警告: " : ": warning: ";
      break;
    case Severity::Note:
      out += japanese ? ": 注意: " : ": note: ";
      break;
  }
  return out + (japanese ? finding.ja : finding.en);
}

bool userPrefersJapanese() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first variable that is set and not empty decides, in the order in which POSIX ranks
    // them: with LC_ALL=C and LANG=ja_JP.UTF-8 the answer is false. An empty variable counts as
    // unset.
    if (value && *value) return std::string_view(value).starts_with("ja");
  }
  return false;
}

}  // namespace ostrelle
