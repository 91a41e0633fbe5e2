/*
 * Maps a model name to an encoding name by scanning two constant tables, then gets the encoding
 * itself from the process-wide registry.
 */
#include "tokenizer/model.h"

#include <string>

#include "tokenizer/errors.h"
#include "tokenizer/registry.h"

namespace ostrelle::tokenizer {

std::string_view encoding_name_for_model(std::string_view model_name) {
  for (const auto& [model, encoding] : MODEL_TO_ENCODING)
    if (model == model_name) return encoding;
  // These prefixes end in a hyphen: "gpt-4-0314" gives cl100k_base here, while "gpt-4x" falls
  // through to the KeyError.
  for (const auto& [prefix, encoding] : MODEL_PREFIX_TO_ENCODING)
    if (model_name.starts_with(prefix)) return encoding;
  throw KeyError("Could not automatically map " + std::string(model_name) +
                 " to a tokeniser. Please use `tiktok.get_encoding` to explicitly get the "
                 "tokeniser you expect.");
}

const Encoding& encoding_for_model(std::string_view model_name) {
  return get_encoding(encoding_name_for_model(model_name));
}

}  // namespace ostrelle::tokenizer
