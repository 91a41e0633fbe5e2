#pragma once
// Where the host finds its two folders.

#include <filesystem>

namespace ostrelle {

struct AppFolders {
  std::filesystem::path
      resources;  // shipped files, read only: ghosts/, ghosts_ext/sample/, encodings/
  std::filesystem::path savedir;  // the user's application data folder
  // The shipped files at `<folder of the running executable>/../share/ostrelle` (the same
  // shape in the build tree and in any install prefix), and Qt's per-user application data
  // location for "ostrelle" (GenericDataLocation + "/ostrelle"). Throws when either is unknown.
  static AppFolders standard();
};

}  // namespace ostrelle
