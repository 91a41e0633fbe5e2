#pragma once
// What the user is told, in Japanese, when the data folder cannot take a write at start: a
// full disk or a read-only folder must not keep the character from standing up.

#include <string>

namespace ostrelle {

// The sample ghost could not be copied into the data folder; the start goes on.
std::string sampleNotPlacedText(const std::string& reason);

// The ghost's conversation log could not be read or started (a folder where the log
// belongs, a full disk); the ghost boots all the same.
std::string logNotStartedText(const std::string& ghost_name, const std::string& reason);

}  // namespace ostrelle
