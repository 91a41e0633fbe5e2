#pragma once
// The built-in ghost in the folder ghosts/k-poro of the resource folder.

#include <string>

#include "ghosts/ghost.h"  // the contract

namespace ostrelle::ghosts::k_poro {

class Ghost final : public BuiltinGhost {
 public:
  // `path`: the ghost's folder in the resource folder. Reads no file.
  explicit Ghost(std::string path);
};

}  // namespace ostrelle::ghosts::k_poro
