#pragma once
// Where ghosts lie on disk: the catalogue of ghost folders, the search by folder name,
// the placing of the sample ghost, and the loading of ghosts and shells.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ghosts/ghost.h"
#include "ghosts/shell.h"

namespace ostrelle {

// Ghost folder path -> display name, built-in ghosts first, then external ones.
using GhostCatalogue = std::vector<std::pair<std::string, std::string>>;

// What a read of the catalogue depends on, cheaply taken: the modification times of both
// roots, of every ghost folder in them and of its definition file. Equal stamps: nothing
// changed that a read would see. Never opens a file, so never waits for one.
using CatalogueStamp = std::vector<std::pair<std::string, std::filesystem::file_time_type>>;
CatalogueStamp catalogueStamp(const std::filesystem::path& resources,
                              const std::filesystem::path& savedir);

// No ghost folder of the searched name: "発見できませんでした".
class GhostNotFound : public std::runtime_error {
 public:
  GhostNotFound() : std::runtime_error("発見できませんでした") {}
};

// Built anew at every call: every <resources>/ghosts/*/ghost_info.yaml, then every
// <savedir>/ghosts_ext/*/ghost.yaml, each group sorted by the definition file's path in
// code-point order; folders whose names begin with a dot are skipped. A definition file
// that cannot be read, or is not a mapping with a text `name`, is left out, with a line on
// standard error. Throws only when a root folder cannot be listed.
GhostCatalogue getGhostInfos(const std::filesystem::path& resources,
                             const std::filesystem::path& savedir);

// The folder path of the first catalogue entry whose last component equals `query`.
// Throws GhostNotFound.
std::string searchGhostPathFromName(const GhostCatalogue& catalogue, std::string_view query);

// Copies <resources>/ghosts_ext/sample over <savedir>/ghosts_ext/sample, with modification
// times and permission bits; files only in the target stay. Throws when it cannot.
void locateSampleGhostsExt(const std::filesystem::path& resources,
                           const std::filesystem::path& savedir);

// External when the folder holding `path` is named exactly "ghosts_ext", else built-in.
std::shared_ptr<const Ghost> loadGhost(const std::string& path,
                                       const std::filesystem::path& resources);
// The built-in ghost named by the last component of `path`, constructed with
// <resources>/ghosts/<name>. Throws GhostLoadError when no built-in ghost has that name.
std::shared_ptr<const Ghost> loadGhostInt(const std::string& path,
                                          const std::filesystem::path& resources);
// The external ghost of the folder `path` (ghost.yaml read at once).
std::shared_ptr<const Ghost> loadGhostExt(const std::string& path);
// The Shell of path + "/shell".
std::shared_ptr<const Shell> loadShell(const std::string& path);

}  // namespace ostrelle
