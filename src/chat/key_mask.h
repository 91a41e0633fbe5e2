#pragma once
// The API key is never shown whole: a service that echoes the key it was given (in an error
// text, or anywhere in its answer) has it replaced before anything is printed, shown or
// stored.

#include <string>
#include <string_view>

namespace ostrelle::chat {

// The key as it may be shown: its first and last four characters around "…"
// ("sk-a…wxyz"); a key of fewer than 12 characters, which that would mostly give away, is
// "****".
std::string maskedKey(std::string_view key);

// `text` with every occurrence of `key` replaced by maskedKey(key). An empty key changes
// nothing.
std::string maskKey(std::string text, std::string_view key);

}  // namespace ostrelle::chat
