#pragma once
// A temporary resource folder (the shipped ghosts) for the host and front end tests.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrelle::test {

// One ghost of a resource folder.
struct ResourceGhost {
  std::filesystem::path folder;  // in the resource folder: "ghosts/tovani", "ghosts_ext/sample"
  std::string definition;        // "ghost_info.yaml" (built-in) or "ghost.yaml" (external)
  std::string name;
  int surfaces;
};

// Writes each ghost into `resources`: its definition naming it, a short persona prompt and
// shell/surface0000.png upward, each written by `writePicture(file, surface index)`.
void writeResourceFolder(
    const std::filesystem::path& resources, const std::vector<ResourceGhost>& ghosts,
    const std::function<void(const std::filesystem::path&, int)>& writePicture);

}  // namespace ostrelle::test
