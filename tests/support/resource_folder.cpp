/*
 * Builds a small resource tree from a list of ghosts, writing the text files itself and leaving
 * the pictures to the caller's callback.
 */
#include "resource_folder.h"

#include <cstdio>

#include "test_support.h"

namespace ostrelle::test {

void writeResourceFolder(
    const std::filesystem::path& resources, const std::vector<ResourceGhost>& ghosts,
    const std::function<void(const std::filesystem::path&, int)>& writePicture) {
  for (const ResourceGhost& ghost : ghosts) {
    const std::filesystem::path folder = resources / ghost.folder;
    writeFile(folder / ghost.definition, "name: " + ghost.name + "\n");
    writeFile(folder / "prompt_template.txt", ghost.name + "の人格です。");
    for (int i = 0; i < ghost.surfaces; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "surface%04d.png", i);
      // Nothing here creates the shell folder, so a callback that writes the file has to create it
      // first.
      writePicture(folder / "shell" / name, i);
    }
  }
}

}  // namespace ostrelle::test
