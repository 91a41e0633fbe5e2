#pragma once
// Errors raised by the tokenizer. Callers tell their kinds apart by type.

#include <stdexcept>
#include <string>

namespace ostrelle::tokenizer {

// Base of every tokenizer error.
class TokenizerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bad value: unknown encoding name, disallowed special token, malformed rank file...
class ValueError : public TokenizerError {
 public:
  using TokenizerError::TokenizerError;
};

// A lookup that found nothing: a token or id not in the encoding, an unmapped model name.
class KeyError : public TokenizerError {
 public:
  using TokenizerError::TokenizerError;
};

// An internal consistency check failed; carries no message.
class AssertionError : public TokenizerError {
 public:
  AssertionError() : TokenizerError("") {}
};

// An operation that is not available for the given input.
class NotImplementedError : public TokenizerError {
 public:
  using TokenizerError::TokenizerError;
};

// Text that has no UTF-8 form (it holds surrogate code points).
class EncodeError : public ValueError {
 public:
  using ValueError::ValueError;
};

// Bytes that are not well-formed UTF-8, decoded under the "strict" policy.
class DecodeError : public ValueError {
 public:
  using ValueError::ValueError;
};

// An optional component (the blob-storage layer) that this build does not have.
class MissingComponentError : public TokenizerError {
 public:
  using TokenizerError::TokenizerError;
};

// A failed HTTP transfer: the transport's message, or the status and the address.
class HttpError : public TokenizerError {
 public:
  using TokenizerError::TokenizerError;
};

}  // namespace ostrelle::tokenizer
