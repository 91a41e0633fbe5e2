#pragma once
// The five encoding constructors: each fetches its rank data (through the download cache, or
// from the program's shipped copy: load.h) and returns the construction values of its
// Encoding. The rank data files are pinned by their SHA-256.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/core.h"
#include "tokenizer/split_pattern.h"  // kGpt2Pattern, kCl100kPattern

namespace ostrelle::tokenizer {

inline constexpr std::string_view ENDOFTEXT = "<|endoftext|>";
inline constexpr std::string_view FIM_PREFIX = "<|fim_prefix|>";
inline constexpr std::string_view FIM_MIDDLE = "<|fim_middle|>";
inline constexpr std::string_view FIM_SUFFIX = "<|fim_suffix|>";
inline constexpr std::string_view ENDOFPROMPT = "<|endofprompt|>";

EncodingArgs gpt2();
EncodingArgs r50k_base();
EncodingArgs p50k_base();
EncodingArgs p50k_edit();
EncodingArgs cl100k_base();

using EncodingConstructor = EncodingArgs (*)();

// gpt2, r50k_base, p50k_base, p50k_edit, cl100k_base, in this order.
const std::vector<std::pair<std::string, EncodingConstructor>>& ENCODING_CONSTRUCTORS();

// The public encodings server, "https://openaipublic.blob.core.windows.net" unless overridden.
std::string encodings_base_url();
// For tests only: serve the rank data from another base address ("" restores the default).
void set_encodings_base_url(std::string base_url);

}  // namespace ostrelle::tokenizer
