#pragma once
// Replacing a file in one step: a failed write, or a process killed mid-write, leaves the
// earlier content in place.

#include <filesystem>
#include <string_view>

namespace ostrelle {

// Writes `bytes` to a new file beside `target`, flushes it to disk and renames it over
// `target`. Throws std::runtime_error naming the file and the reason; the temporary file
// is removed on failure.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace ostrelle
