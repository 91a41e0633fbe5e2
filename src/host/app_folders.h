#pragma once
// Where the host finds its two folders.

#include <filesystem>

namespace ostrelle {

struct AppFolders {
  std::filesystem::path
      resources;  // shipped files, read only: ghosts/, ghosts_ext/sample/, encodings/
  std::filesystem::path savedir;  // the user's application data folder
  // The running program's folder, where an earlier version kept built-in ghosts' logs
  // (<program_dir>/ghosts/<name>/messages.json). Empty: none to look at.
  std::filesystem::path program_dir = {};
  // The shipped files at `<folder of the running executable>/../share/ostrelle` (the same
  // shape in the build tree and in any install prefix), and Qt's per-user application data
  // location for "ostrelle" (GenericDataLocation + "/ostrelle"). Throws when either is unknown.
  static AppFolders standard();
};

}  // namespace ostrelle
