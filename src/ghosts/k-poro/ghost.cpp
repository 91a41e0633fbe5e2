/*
 * Hands BuiltinGhost a fixed name, the folder path and seven face symbols, each paired with a
 * number from 0 to 6.
 */
#include "ghosts/k-poro/ghost.h"

namespace ostrelle::ghosts::k_poro {

Ghost::Ghost(std::string path)
    : BuiltinGhost("ぽろん", std::move(path),
                   {{"[普通]", 0},
                    {"[笑い]", 1},
                    {"[泣き]", 2},
                    {"[怒り]", 3},
                    {"[紹介]", 4},
                    {"[放心]", 5},
                    {"[振り向き]", 6}}) {}

}  // namespace ostrelle::ghosts::k_poro
