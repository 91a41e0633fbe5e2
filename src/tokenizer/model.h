#pragma once
// The model map: which encoding a model of the chat service uses.

#include <array>
#include <string_view>
#include <utility>

#include "tokenizer/core.h"

namespace ostrelle::tokenizer {

using ModelMapEntry = std::pair<std::string_view, std::string_view>;

inline constexpr std::array<ModelMapEntry, 32> MODEL_TO_ENCODING = {{
    {"gpt-4", "cl100k_base"},
    {"gpt-3.5-turbo", "cl100k_base"},
    {"text-davinci-003", "p50k_base"},
    {"text-davinci-002", "p50k_base"},
    {"text-davinci-001", "r50k_base"},
    {"text-curie-001", "r50k_base"},
    {"text-babbage-001", "r50k_base"},
    {"text-ada-001", "r50k_base"},
    {"davinci", "r50k_base"},
    {"curie", "r50k_base"},
    {"babbage", "r50k_base"},
    {"ada", "r50k_base"},
    {"code-davinci-002", "p50k_base"},
    {"code-davinci-001", "p50k_base"},
    {"code-cushman-002", "p50k_base"},
    {"code-cushman-001", "p50k_base"},
    {"davinci-codex", "p50k_base"},
    {"cushman-codex", "p50k_base"},
    {"text-davinci-edit-001", "p50k_edit"},
    {"code-davinci-edit-001", "p50k_edit"},
    {"text-embedding-ada-002", "cl100k_base"},
    {"text-similarity-davinci-001", "r50k_base"},
    {"text-similarity-curie-001", "r50k_base"},
    {"text-similarity-babbage-001", "r50k_base"},
    {"text-similarity-ada-001", "r50k_base"},
    {"text-search-davinci-doc-001", "r50k_base"},
    {"text-search-curie-doc-001", "r50k_base"},
    {"text-search-babbage-doc-001", "r50k_base"},
    {"text-search-ada-doc-001", "r50k_base"},
    {"code-search-babbage-code-001", "r50k_base"},
    {"code-search-ada-code-001", "r50k_base"},
    {"gpt2", "gpt2"},
}};

inline constexpr std::array<ModelMapEntry, 2> MODEL_PREFIX_TO_ENCODING = {{
    {"gpt-4-", "cl100k_base"},
    {"gpt-3.5-turbo-", "cl100k_base"},
}};

// The encoding name of a model: an exact entry first, else the first matching prefix.
// KeyError "Could not automatically map {model_name} to a tokeniser. ..." otherwise.
std::string_view encoding_name_for_model(std::string_view model_name);

// The shared encoding that the model uses (built on first demand); KeyError if unmapped.
const Encoding& encoding_for_model(std::string_view model_name);

}  // namespace ostrelle::tokenizer
