#pragma once
// Which of the user's ghosts do not load, and why, for the ghost menu.

#include <filesystem>
#include <vector>

#include "ghosts/ghost_catalogue.h"
#include "host/host_actions.h"

namespace ostrelle {

// Every folder of <savedir>/ghosts_ext with a ghost.yaml (but those beginning with a dot)
// whose ghost does not load or that the catalogue left out, with the checker's first finding in
// Japanese. The persona's tokens are not counted. Reads every such ghost's files: run it off the
// main thread.
std::vector<BrokenGhost> brokenGhosts(const GhostCatalogue& catalogue,
                                      const std::filesystem::path& savedir);

}  // namespace ostrelle
