#pragma once
// Base64 with the standard alphabet and "=" padding.

#include <optional>
#include <string>
#include <string_view>

namespace ostrelle::tokenizer {

std::string base64_encode(std::string_view bytes);

// Strict canonical decoding: the length is a multiple of 4, only alphabet characters, padding
// only at the end, unused bits zero. Appends the bytes to `out`; returns false (with `out`
// holding an unspecified prefix) when the text is not canonical base64.
bool base64_decode_into(std::string_view text, std::string& out);

// As above; std::nullopt for text that is not canonical base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace ostrelle::tokenizer
