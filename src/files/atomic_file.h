#pragma once
// Replacing a file in one step: a failed write, or a process killed mid-write, leaves the
// earlier content in place. The stores (data.yaml, messages.json, history archives) are
// written this way, and are the user's alone.

#include <filesystem>
#include <string_view>

namespace ostrelle {

// Writes `bytes` to a new file beside `target` (.<name>.tmp-<pid>-<n>), flushes it to disk
// and renames it over `target`. A new file is readable by the user alone (0600); a replaced
// one keeps its permission bits. Removes stale temporaries of `target` first (see below).
// Throws std::runtime_error naming the file and the reason; the temporary file is removed
// on failure.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary files of writes of `target` whose writing process has ended (a
// crash mid-write leaves one, a full copy of the store). Only names of exactly that form
// are touched, never those of a running process, this one included. Best effort: a folder
// or file that cannot be read or removed is left as it is.
void removeStaleTemporaries(const std::filesystem::path& target);

// Creates `folder` and its missing parents, each readable by the user alone (0700); folders
// already there keep their bits. Throws std::runtime_error naming the folder and the reason.
void createPrivateFolders(const std::filesystem::path& folder);

}  // namespace ostrelle
