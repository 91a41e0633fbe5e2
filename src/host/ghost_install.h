#pragma once
// Installing a ghost archive that the user gave the program (dropped on the character or
// chosen in 「ゴーストを追加…」) into the user's ghost folder.

#include <filesystem>
#include <string>

#include "host/host_actions.h"

namespace ostrelle {

// Installs `archive` as a new folder of <savedir>/ghosts_ext (created when missing). A refused
// archive gives the reason in Japanese, also written as one line on standard error, and
// leaves nothing behind. Never throws.
GhostInstallOutcome installGhostFromArchive(const std::string& archive,
                                            const std::filesystem::path& savedir);

}  // namespace ostrelle
