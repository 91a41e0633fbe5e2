// ostrelle-ghost: for people who make ghosts.
//
//   ostrelle-ghost check FOLDER        every problem of a ghost folder
//   ostrelle-ghost new NAME [FOLDER]   a new ghost folder from the sample
//   ostrelle-ghost pack FOLDER         FOLDER -> NAME.ostrelle-ghost, to share
//   ostrelle-ghost install ARCHIVE     into the user's ghosts_ext folder

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ghosts/ghost_archive.h"
#include "ghosts/ghost_checker.h"
#include "tokenizer/load.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrelle;

// Printed by usage() for help and after a usage error. The commands, argument counts and exit
// statuses named here mirror main() and the return values below, so a change there belongs in both
// language versions.
constexpr std::string_view kUsageEn =
    "usage: ostrelle-ghost check FOLDER\n"
    "       ostrelle-ghost new NAME [FOLDER]\n"
    "       ostrelle-ghost pack FOLDER [ARCHIVE]\n"
    "       ostrelle-ghost install ARCHIVE\n"
    "\n"
    "  check    reads the ghost folder as ostrelle does and lists every problem, each with\n"
    "           its file, its line where it has one, and what to do\n"
    "  new      makes the folder FOLDER/NAME (FOLDER: your ghosts_ext folder) from the\n"
    "           sample ghost, ready to edit\n"
    "  pack     packs the ghost into NAME.ostrelle-ghost (a zip) in the current folder, to\n"
    "           share it; the conversation log is left out\n"
    "  install  checks the archive and unpacks it as a new ghost of ghosts_ext\n"
    "\n"
    "Messages are in Japanese when the locale is Japanese (LANG=ja_JP.UTF-8).\n"
    "Exit status: 0 when the ghost loads (check) or the command did its work; 1 when the\n"
    "ghost does not load or the command failed; 2 for a wrong command line.\n";

constexpr std::string_view kUsageJa =
    "使い方: ostrelle-ghost check フォルダー\n"
    "        ostrelle-ghost new 名前 [フォルダー]\n"
    "        ostrelle-ghost pack フォルダー [アーカイブ]\n"
    "        ostrelle-ghost install アーカイブ\n"
    "\n"
    "  check    ゴーストのフォルダーを ostrelle と同じように読み、問題をすべて、ファイルと行と\n"
    "           直し方を添えて示す\n"
    "  new      見本のゴーストから新しいフォルダー フォルダー/名前 を作る (フォルダーの既定は\n"
    "           データフォルダーの ghosts_ext)\n"
    "  pack     ゴーストを 名前.ostrelle-ghost (zip) に固める。会話の記録は入れない\n"
    "  install  アーカイブを確かめ、ghosts_ext に新しいゴーストとして展開する\n"
    "\n"
    "終了状態: 0 はゴーストが読み込める (check) か、命令が済んだとき。1 はゴーストが読み込め\n"
    "ないか命令が失敗したとき。2 はコマンドラインの誤り。\n";

// The locale is looked up on the first call and kept, so every message of one run is in the same
// language.
bool japanese() {
  static const bool value = userPrefersJapanese();
  return value;
}

std::string_view usage() {
  return japanese() ? kUsageJa : kUsageEn;
}

// For a wrong command line: prints the message and the usage text to stderr and returns exit
// status 2, which the caller passes on through main().
int usageError(const std::string& ja, const std::string& en) {
  std::cerr << "ostrelle-ghost: " << (japanese() ? ja : en) << "\n" << usage();
  return 2;
}

// For a command that was well formed but could not do its work: status 1, and no usage text, since
// the command line was not the problem.
int failure(const std::string& ja, const std::string& en) {
  std::cerr << "ostrelle-ghost: " << (japanese() ? ja : en) << "\n";
  return 1;
}

// <folder of this program>/../share/ostrelle: the resource folder, in the build tree as
// in any install prefix.
fs::path resourceFolder(const char* argv0) {
  std::error_code ec;
  // On Linux this link gives the running program's real path, even when it was found through PATH
  // or started through a symlink; argv[0] is only the fallback. For /usr/bin/ostrelle-ghost, the
  // two parent_path() steps below give /usr, and the result is /usr/share/ostrelle.
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) program = fs::absolute(argv0, ec);
  return program.parent_path().parent_path() / "share" / "ostrelle";
}

// The user's ghosts_ext folder, where ostrelle looks for external ghosts.
fs::path userGhostsExt() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // An unset, empty or relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and
  // the default below HOME is used. Without HOME, the path starts at the current folder.
  if (data && *data && fs::path(data).is_absolute())
    return fs::path(data) / "ostrelle" / "ghosts_ext";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : ".") / ".local" / "share" / "ostrelle" / "ghosts_ext";
}

// Prints the findings in the order the checker gives them, then a summary line, all to stdout. The
// exit status follows loads(), so a ghost with warnings alone still gives 0.
int check(const fs::path& folder) {
  const GhostCheck result = checkGhostFolder(folder);
  for (const GhostFinding& finding : result.findings)
    std::cout << describeFinding(finding, japanese()) << "\n";
  int errors = 0, warnings = 0;
  for (const GhostFinding& finding : result.findings) {
    // Each comparison adds 0 or 1. Notes are printed above but counted in neither total.
    errors += finding.severity == GhostFinding::Severity::Error;
    warnings += finding.severity == GhostFinding::Severity::Warning;
  }
  // A definition that gives no name leaves it empty; the folder then stands for the ghost in the
  // summary.
  const std::string shown = result.name.empty() ? folder.string() : result.name;
  if (japanese())
    std::cout << shown << ": " << (result.loads() ? "読み込めます" : "読み込めません")
              << " (エラー " << errors << "、警告 " << warnings << ")\n";
  else
    std::cout << shown << ": " << (result.loads() ? "loads" : "does not load") << " (" << errors
              << " error(s), " << warnings << " warning(s))\n";
  return result.loads() ? 0 : 1;
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Continues after the inserted text, so a `to` that contains `from` is not replaced again and the
// loop ends. `from` must not be empty, because an empty string is found at every position.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

// YAML text for `name`, quoted so any name reads back as itself.
std::string yamlQuoted(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) {
    // Inside YAML double quotes, a quote would end the string and a backslash would start an
    // escape, so both get a backslash: a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Copies the sample ghost to parent/name, then rewrites the name in two of the copied files. The
// sample itself is only read.
int makeNew(const std::string& name, const fs::path& parent, const fs::path& resources) {
  // A slash would put the target somewhere other than directly in `parent`; the ban on a leading
  // dot also rules out "." and "..".
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.'))
    return usageError(
        "名前にはフォルダー名として使える文字を (「/」なし、「.」で始めずに) 書いてください",
        "NAME must be usable as a folder name (no \"/\", not beginning with \".\")");
  const fs::path sample = resources / "ghosts_ext" / "sample";
  const fs::path target = parent / name;
  std::error_code ec;
  if (!fs::is_regular_file(sample / "ghost.yaml", ec))
    return failure("見本のゴーストが見つかりません: " + sample.string(),
                   "the sample ghost is not there: " + sample.string());
  // Must come before the copy: the cleanup after a failed copy removes the whole target, which
  // would otherwise delete a ghost that was already there.
  if (fs::exists(target, ec))
    return failure(target.string() + " はもうあります。別の名前にしてください。",
                   target.string() + " exists already; choose another name.");
  fs::create_directories(parent, ec);
  fs::copy(sample, target, fs::copy_options::recursive, ec);
  if (ec) {
    // Its own error code, so that `ec` still holds the reason of the failed copy for the message.
    std::error_code cleanup;
    fs::remove_all(target, cleanup);
    return failure("フォルダーを作れません: " + ec.message(),
                   "cannot make the folder: " + ec.message());
  }
  // The sample's name becomes the new one, in the definition and in the persona.
  std::string definition = readAll(target / "ghost.yaml");
  // The newlines on both sides make only a complete line match, so a longer name that begins the
  // same way stays as it is. When the line is not found, the text is left unchanged.
  replaceAll(definition, "\nname: ミント\n", "\nname: " + yamlQuoted(name) + "\n");
  std::string persona = readAll(target / "prompt_template.txt");
  // Only the name in brackets and the heading are replaced, not each occurrence of the word in the
  // persona.
  replaceAll(persona, "「ミント」", "「" + name + "」");
  replaceAll(persona, "# ミントについて", "# " + name + "について");
  // Both files were read completely above, before truncation empties them here. Each temporary
  // stream closes at the end of its statement, so the files are written out before the next steps
  // are printed.
  std::ofstream(target / "ghost.yaml", std::ios::binary | std::ios::trunc) << definition;
  std::ofstream(target / "prompt_template.txt", std::ios::binary | std::ios::trunc) << persona;

  if (japanese())
    std::cout << "新しいゴーストを作りました: " << target.string() << "\n"
              << "まず直すところ:\n"
              << "  1. prompt_template.txt: 人物設定 (誰で、どう話し、どの表情記号をいつ使うか)\n"
              << "  2. shell/surface0000.png …: 表情の絵 (透明背景の PNG、1000 x 1000 ピクセル)\n"
              << "  3. ghost.yaml: face_symbols (表情記号と絵の番号)\n"
              << "できたら: ostrelle-ghost check " << target.string() << "\n";
  else
    std::cout << "Made a new ghost: " << target.string() << "\n"
              << "What to change first:\n"
              << "  1. prompt_template.txt: the persona (who it is, how it speaks, which face\n"
              << "     symbol to use when)\n"
              << "  2. shell/surface0000.png, ...: the pictures (transparent PNG, 1000 x 1000 px)\n"
              << "  3. ghost.yaml: face_symbols (each face symbol and its picture's number)\n"
              << "Then: ostrelle-ghost check " << target.string() << "\n";
  return 0;
}

// The archive code reports a refusal as an exception that carries both languages, ja() and what();
// it becomes a message and status 1 here.
int pack(const fs::path& folder, const fs::path& archive) {
  try {
    packGhost(folder, archive);
  } catch (const GhostArchiveRefused& e) {
    return failure(e.ja(), e.what());
  }
  std::cout << (japanese() ? "固めました: " : "Packed: ") << archive.string() << "\n";
  return 0;
}

int install(const fs::path& archive) {
  try {
    // The name and folder shown afterwards come from this result, not from the archive's file
    // name.
    const InstalledGhost ghost = installGhostArchive(archive, userGhostsExt());
    if (japanese())
      std::cout << "「" << ghost.name << "」を入れました: " << ghost.folder.string()
                << "\nキャラクターを右クリック →「ゴーストを切り替え」で選べます。\n";
    else
      std::cout << "Installed \"" << ghost.name << "\": " << ghost.folder.string()
                << "\nRight-click the character, ゴーストを切り替え, and pick it.\n";
    return 0;
  } catch (const GhostArchiveRefused& e) {
    return failure("入れられません: " + e.ja(), std::string("refused: ") + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Without the program name, so args[0] is the command and the sizes tested below include it:
  // "check FOLDER" has size 2.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usageError("命令がありません", "no command");
  const std::string& command = args[0];
  // Asked-for help goes to stdout with status 0, unlike the usage text after an error, which goes
  // to stderr with status 2.
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << usage();
    return 0;
  }
  const fs::path resources = resourceFolder(argv[0]);
  // The persona's token count needs cl100k_base: the shipped copy spares a download.
  ostrelle::tokenizer::set_shipped_rank_file_dir(resources / "encodings");
  // Set after the encodings folder, because check() has the persona's tokens counted by default.
  if (command == "check" && args.size() == 2) return check(args[1]);
  if (command == "new" && (args.size() == 2 || args.size() == 3))
    return makeNew(args[1], args.size() == 3 ? fs::path(args[2]) : userGhostsExt(), resources);
  if (command == "pack" && (args.size() == 2 || args.size() == 3))
    return pack(args[1],
                args.size() == 3 ? fs::path(args[2]) : fs::path(ghostArchiveName(args[1])));
  if (command == "install" && args.size() == 2) return install(args[1]);
  // A known command gets this far only when its argument count matched none of the cases above, so
  // the message can name the count rather than the command.
  if (command == "check" || command == "new" || command == "pack" || command == "install")
    return usageError("引数の数が違います", "wrong number of arguments");
  return usageError("知らない命令です: " + command, "unknown command: " + command);
}
