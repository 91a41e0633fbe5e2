/*
 * Checks the user's ghost folders one by one on disk and describes those that fail, using the
 * catalogue only to look up a display name.
 */
#include "host/ghost_health.h"

#include <algorithm>
#include <system_error>

#include "ghosts/ghost_checker.h"

namespace ostrelle {

namespace fs = std::filesystem;

std::vector<BrokenGhost> brokenGhosts(const GhostCatalogue& catalogue, const fs::path& savedir) {
  std::vector<fs::path> folders;
  std::error_code ec;
  // A missing or unreadable ghosts_ext sets `ec`, so the loop does not run and the result is
  // empty.
  for (fs::directory_iterator it(savedir / "ghosts_ext", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code kind_ec;
    // A folder without a definition is no ghost (yet): nothing to name.
    if (it->is_directory(kind_ec) && !it->path().filename().string().starts_with('.') &&
        fs::exists(fs::symlink_status(it->path() / "ghost.yaml", kind_ec)))
      folders.push_back(it->path());
  }
  // Directory iteration has no fixed order; sorting keeps the list the same from call to call.
  std::sort(folders.begin(), folders.end());
  std::vector<BrokenGhost> broken;
  for (const fs::path& folder : folders) {
    const GhostCheck check = checkGhostFolder(folder, /*count_tokens=*/false);
    if (check.loads()) continue;
    const auto listed = std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& entry) {
      return fs::path(entry.first) == folder;
    });
    // The name comes from the catalogue, else from the definition, else from the folder.
    BrokenGhost ghost;
    ghost.path = folder.string();
    ghost.name = listed != catalogue.end() ? listed->second
                 : check.name.empty()      ? folder.filename().string()
                                           : check.name;
    // Relies on a check that does not load holding at least one finding.
    ghost.finding = describeFinding(check.findings.front(), true);
    broken.push_back(std::move(ghost));
  }
  return broken;
}

}  // namespace ostrelle
