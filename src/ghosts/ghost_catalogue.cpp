#include "ghosts/ghost_catalogue.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <system_error>

#include "files/atomic_file.h"
#include "files/yaml_document.h"
#include "ghosts/k-poro/ghost.h"
#include "ghosts/tovani/ghost.h"
#include "ghosts_ext_models/default.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;

// The built-in ghosts compiled into the program, under their folder names.
struct BuiltinEntry {
  const char* folder;
  std::function<std::shared_ptr<const Ghost>(std::string)> make;
};

const std::vector<BuiltinEntry>& builtins() {
  static const std::vector<BuiltinEntry> table = {
      {"k-poro",
       [](std::string p) { return std::make_shared<const ghosts::k_poro::Ghost>(std::move(p)); }},
      {"tovani",
       [](std::string p) { return std::make_shared<const ghosts::tovani::Ghost>(std::move(p)); }},
  };
  return table;
}

// Every <root>/<folder>/<file> whose folder name does not begin with a dot, sorted by
// path text (byte order of UTF-8 is code-point order). A missing root lists nothing.
std::vector<std::string> definitionFiles(const fs::path& root, const char* file) {
  std::vector<std::string> found;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string folder = it->path().filename().string();
    std::error_code kind_ec;
    if (folder.starts_with('.') || !it->is_directory(kind_ec)) continue;
    const fs::path definition = it->path() / file;
    if (fs::exists(definition, kind_ec)) found.push_back(definition.string());
  }
  if (ec) throw std::runtime_error("cannot list " + root.string() + ": " + ec.message());
  std::sort(found.begin(), found.end());
  return found;
}

// The `name` of a definition file, or nothing (with a line on stderr) when the file cannot
// be read (a folder of that name, no permission, an I/O error, not a regular file) or is not
// a mapping with a text `name`: one odd ghost folder never hides the others.
std::optional<std::string> displayName(const std::string& definition) {
  std::optional<YamlNode> document;
  try {
    document = readYamlFile(definition);
  } catch (const std::exception& e) {
    std::cerr << "ostrelle: ghost left out: " << e.what() << '\n';
    return std::nullopt;
  }
  const YamlNode* name = document && document->isMapping() ? document->find("name") : nullptr;
  if (!name || !name->isScalar()) {
    std::cerr << "ostrelle: ghost left out: " << definition
              << " is not a YAML mapping with a text `name`\n";
    return std::nullopt;
  }
  return name->text;
}

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void copyFileOver(const fs::path& from, const fs::path& to) {
  // Written beside the target and renamed over it, so a read-only or half-copied target
  // never blocks or corrupts the copy.
  const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".copying");
  try {
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing);
    fs::permissions(temporary, fs::status(from).permissions(), fs::perm_options::replace);
    fs::last_write_time(temporary, fs::last_write_time(from));
    fs::rename(temporary, to);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

}  // namespace

CatalogueStamp catalogueStamp(const fs::path& resources, const fs::path& savedir) {
  CatalogueStamp stamp;
  auto add = [&](const fs::path& path) {
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    stamp.emplace_back(path.string(), ec ? fs::file_time_type::min() : time);
  };
  for (const auto& [root, file] : {std::pair{resources / "ghosts", "ghost_info.yaml"},
                                   std::pair{savedir / "ghosts_ext", "ghost.yaml"}}) {
    add(root);
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      add(it->path());
      add(it->path() / file);
    }
  }
  std::sort(stamp.begin(), stamp.end());
  return stamp;
}

GhostCatalogue getGhostInfos(const fs::path& resources, const fs::path& savedir) {
  GhostCatalogue catalogue;
  for (const auto& [root, file] : {std::pair{resources / "ghosts", "ghost_info.yaml"},
                                   std::pair{savedir / "ghosts_ext", "ghost.yaml"}}) {
    for (const std::string& definition : definitionFiles(root, file))
      if (auto name = displayName(definition))
        catalogue.emplace_back(fs::path(definition).parent_path().string(), std::move(*name));
  }
  return catalogue;
}

std::string searchGhostPathFromName(const GhostCatalogue& catalogue, std::string_view query) {
  for (const auto& [path, name] : catalogue)
    if (fs::path(path).filename().string() == query) return path;
  throw GhostNotFound();
}

void locateSampleGhostsExt(const fs::path& resources, const fs::path& savedir) {
  const fs::path source = resources / "ghosts_ext" / "sample";
  const fs::path target = savedir / "ghosts_ext" / "sample";
  if (!fs::is_directory(source))
    throw std::runtime_error("the sample ghost is missing: " + source.string());
  createPrivateFolders(target);
  // Linked folders are entered too: the copy holds what the shipped sample shows.
  for (auto it = fs::recursive_directory_iterator(source,
                                                  fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    // Lexically: a shipped file that is a link is copied to its own place, not its target's.
    const fs::path to = target / it->path().lexically_relative(source);
    if (it->is_directory()) {
      createPrivateFolders(to);
    } else if (it->is_regular_file()) {
      copyFileOver(it->path(), to);
    }
  }
}

std::shared_ptr<const Ghost> loadGhost(const std::string& path, const fs::path& resources) {
  const fs::path folder(withoutTrailingSeparators(path));
  if (folder.parent_path().filename() == "ghosts_ext") return loadGhostExt(folder.string());
  return loadGhostInt(folder.string(), resources);
}

std::shared_ptr<const Ghost> loadGhostInt(const std::string& path, const fs::path& resources) {
  const std::string name = fs::path(withoutTrailingSeparators(path)).filename().string();
  for (const auto& entry : builtins())
    if (name == entry.folder) return entry.make((resources / "ghosts" / name).string());
  throw GhostLoadError("no built-in ghost named \"" + name + "\"");
}

std::shared_ptr<const Ghost> loadGhostExt(const std::string& path) {
  return std::make_shared<const ghosts_ext_models::default_::Ghost>(
      withoutTrailingSeparators(path));
}

std::shared_ptr<const Shell> loadShell(const std::string& path) {
  return std::make_shared<const Shell>(withoutTrailingSeparators(path) + "/shell");
}

}  // namespace ostrelle
