#pragma once
// Base64 with the standard alphabet and "=" padding.

#include <optional>
#include <string>
#include <string_view>

namespace ostrelle::tokenizer {

std::string base64_encode(std::string_view bytes);

// At most this many bytes come out of `text`.
constexpr std::size_t base64_decoded_capacity(std::size_t text_size) {
  return text_size / 4 * 3;
}

// Strict canonical decoding into `out`, which has room for base64_decoded_capacity bytes.
// Returns the number of bytes, or std::nullopt when the text is not canonical base64.
std::optional<std::size_t> base64_decode_to(std::string_view text, char* out);

// Strict canonical decoding: the length is a multiple of 4, only alphabet characters, padding
// only at the end, unused bits zero. Appends the bytes to `out`; returns false (and leaves
// `out` as it was) when the text is not canonical base64.
bool base64_decode_into(std::string_view text, std::string& out);

// As above; std::nullopt for text that is not canonical base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace ostrelle::tokenizer
