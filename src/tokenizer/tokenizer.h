#pragma once
// The tokenizer package: byte-pair encodings by name or by model.
//
//   const auto& enc = ostrelle::tokenizer::encoding_for_model("gpt-3.5-turbo-0301");
//   ostrelle::tokenizer::Tokens ids = enc.encode(text);        // special-token text: ValueError
//   std::string back = enc.decode(ids);
//
// Encodings are built at the first demand (their rank files are downloaded once into the
// download cache) and shared by all threads for the life of the process.

#include "tokenizer/core.h"      // Encoding and its options
#include "tokenizer/errors.h"    // the error kinds
#include "tokenizer/model.h"     // encoding_for_model
#include "tokenizer/registry.h"  // get_encoding, list_encoding_names
