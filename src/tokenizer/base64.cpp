/*
 * Encodes bytes as padded base64 and decodes strictly, accepting only the spelling the encoder
 * produces. Encoding indexes the alphabet, and decoding uses a reverse table built from it at
 * compile time. base64_decode_to() does the decoding into a raw buffer; the string versions size
 * that buffer beforehand and trim it to the returned count.
 */
#include "tokenizer/base64.h"

#include <array>
#include <cstdint>

namespace ostrelle::tokenizer {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> v{};
  // -1 marks bytes outside the alphabet. '=' is one of them, so misplaced padding fails like any
  // bad character.
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i)
    v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}
constexpr auto kValues = make_values();

int value(char c) {
  return kValues[static_cast<unsigned char>(c)];
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Two characters carry 12 bits, so the low 4 stay zero, as the decoder demands. Byte 0x4D
    // gives 19 and 16, hence "TQ==".
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::size_t> base64_decode_to(std::string_view text, char* out) {
  // Empty text passes, skips the loop and returns 0 bytes, which is distinct from std::nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  char* o = out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int a = value(text[i]), b = value(text[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    if (last && text[i + 3] == '=') {
      if (text[i + 2] == '=') {
        if (b & 0x0F) return std::nullopt;  // non-canonical: unused bits set
        *o++ = static_cast<char>((a << 2) | (b >> 4));
        return static_cast<std::size_t>(o - out);
      }
      const int c = value(text[i + 2]);
      if (c < 0 || (c & 0x03)) return std::nullopt;
      *o++ = static_cast<char>((a << 2) | (b >> 4));
      *o++ = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
      return static_cast<std::size_t>(o - out);
    }
    const int c = value(text[i + 2]), d = value(text[i + 3]);
    if (c < 0 || d < 0) return std::nullopt;
    *o++ = static_cast<char>((a << 2) | (b >> 4));
    *o++ = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
    *o++ = static_cast<char>(((c & 0x03) << 6) | d);
  }
  return static_cast<std::size_t>(o - out);
}

bool base64_decode_into(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  // The decoder writes through a bare pointer without checking room, so the upper bound is made
  // available first. `text` must not view `out`, since growing may move its buffer.
  out.resize(start + base64_decoded_capacity(text.size()));
  const auto n = base64_decode_to(text, out.data() + start);
  // Groups before a bad one may already be written, so failure cuts back to `start`; success drops
  // only the bytes that padding left unused.
  out.resize(n ? start + *n : start);
  return n.has_value();
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  if (!base64_decode_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace ostrelle::tokenizer
