#pragma once
// Conversions between the text forms the tokenizer accepts and the UTF-8 its core works on.
//
// Text reaches the tokenizer as UTF-8 or as UTF-16. UTF-16 text may hold lone surrogates, and
// UTF-8 text may spell surrogate code points as three-byte sequences (ED A0..BF xx). Inside the
// tokenizer such text is kept in "generalized UTF-8": well-formed UTF-8 in which surrogate code
// points are written as their three-byte sequences. Only well-formed UTF-8 goes to the core.

#include <string>
#include <string_view>

namespace ostrelle::tokenizer {

enum class TextForm {
  utf8,        // well-formed UTF-8: no surrogate code points
  surrogates,  // generalized UTF-8 holding at least one surrogate code point
};

// Checks UTF-8 input text. Throws ValueError for byte sequences that are ill-formed other than
// by spelling a surrogate code point.
TextForm classify_text(std::string_view text);

// UTF-16 text (lone surrogates allowed) written as generalized UTF-8: a valid surrogate pair
// becomes its four-byte character, a lone surrogate its three-byte sequence.
std::string utf16_to_generalized_utf8(std::u16string_view text);

// The surrogate fallback: every high surrogate directly followed by a low surrogate is joined
// into the character the pair stands for; every other surrogate becomes U+FFFD. `text` must be
// generalized UTF-8 (as accepted by classify_text).
std::string surrogate_fallback(std::string_view text);

// Throws EncodeError naming the first surrogate code point of generalized UTF-8 `text`; for
// operations that refuse text without a UTF-8 form.
[[noreturn]] void raise_no_utf8_form(std::string_view text);

// How `decode_utf8` treats ill-formed input.
enum class DecodeErrors {
  replace,  // U+FFFD for each maximal subpart of an ill-formed sequence
  strict,   // DecodeError
};

// Decodes bytes as UTF-8 into well-formed UTF-8 text.
std::string decode_utf8(std::string_view bytes, DecodeErrors errors);

}  // namespace ostrelle::tokenizer
