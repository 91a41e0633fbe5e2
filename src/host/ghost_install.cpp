/*
 * Turns what the archive installer returns or throws into one outcome: path and name on success, a
 * refusal text on failure, so `refusal` alone tells the two apart.
 */
#include "host/ghost_install.h"

#include <iostream>

#include "ghosts/ghost_archive.h"

namespace ostrelle {

GhostInstallOutcome installGhostFromArchive(const std::string& archive,
                                            const std::filesystem::path& savedir) {
  GhostInstallOutcome outcome;
  try {
    const InstalledGhost installed = installGhostArchive(archive, savedir / "ghosts_ext");
    outcome.path = installed.folder.string();
    outcome.name = installed.name;
  } catch (const GhostArchiveRefused& e) {
    // This exception brings its own Japanese reason; the handler below has only what() to show.
    std::cerr << "ghost archive refused: " << archive << ": " << e.what() << "\n";
    outcome.refusal = "ゴーストを追加できませんでした。\n\n理由: " + e.ja();
  } catch (const std::exception& e) {
    std::cerr << "ghost archive refused: " << archive << ": " << e.what() << "\n";
    outcome.refusal = std::string("ゴーストを追加できませんでした。\n\n理由: ") + e.what();
  }
  return outcome;
}

}  // namespace ostrelle
