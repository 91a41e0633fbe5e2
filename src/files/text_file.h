#pragma once
// Whole-file text reading, shared by the ghosts and the host.

#include <filesystem>
#include <string>

namespace ostrelle {

// The bytes of `file`. Throws std::runtime_error naming the file and the reason when it
// cannot be opened or read.
std::string readTextFile(const std::filesystem::path& file);

}  // namespace ostrelle
