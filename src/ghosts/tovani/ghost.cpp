/*
 * Gives a built-in ghost its name, its path and four face symbols numbered 0 to 3.
 */
#include "ghosts/tovani/ghost.h"

namespace ostrelle::ghosts::tovani {

Ghost::Ghost(std::string path)
    : BuiltinGhost("トヴァニ", std::move(path),
                   {{"[普通]", 0}, {"[呆れ]", 1}, {"[振り向き]", 2}, {"[困惑]", 3}}) {}

}  // namespace ostrelle::ghosts::tovani
