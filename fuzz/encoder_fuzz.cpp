// The encoder on any well-formed UTF-8 text, in cl100k_base: the ids of the fast paths (whole
// characters, the join memo, the piece cache, the short and long merges) are those of the
// plain definition, piece by piece, and decoding them gives the text back.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "tokenizer/core.h"
#include "tokenizer/encoding_constructors.h"
#include "tokenizer/load.h"
#include "tokenizer/split_pattern.h"
#include "tokenizer/unicode_text.h"

namespace tk = ostrelle::tokenizer;

namespace {

constexpr std::size_t kLongestPlainPiece = 600;

struct Reference {
  std::unique_ptr<tk::Encoding> encoding;
  tk::RankTable ranks;
  std::unique_ptr<tk::Splitter> splitter;
};

// The plain definition: start from single bytes and join the adjacent pair of lowest rank
// (the leftmost of equal ones) until no pair joins into a token. Written for clarity.
tk::Tokens plainMerge(const tk::RankTable& ranks, std::string_view piece) {
  std::vector<std::string> parts;
  for (const char c : piece) parts.emplace_back(1, c);
  for (;;) {
    std::size_t best = parts.size();
    tk::Rank best_rank = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const auto found = ranks.find(parts[i] + parts[i + 1]);
      if (found != ranks.end() && (best == parts.size() || found->second < best_rank)) {
        best = i;
        best_rank = found->second;
      }
    }
    if (best == parts.size()) break;
    parts[best] += parts[best + 1];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  tk::Tokens out;
  for (const std::string& part : parts) out.push_back(ranks.at(part));
  return out;
}

// cl100k_base from the repository's rank file: no cache, no network.
const Reference& reference() {
  static const Reference made = [] {
    ::setenv("TIKTOKEN_CACHE_DIR", "", 1);
    tk::set_shipped_rank_file_dir(OSTRELLE_FUZZ_ENCODINGS_DIR);
    tk::EncodingArgs args = tk::cl100k_base();
    Reference r;
    r.ranks = args.mergeable_ranks.table();
    r.splitter = tk::makeSplitter(args.pat_str);
    r.encoding = std::make_unique<tk::Encoding>(std::move(args));
    return r;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = ostrelle::fuzz::bytes(data, size);
  // Only well-formed text is the encoder's input; anything else is replaced first.
  const std::string text = tk::decode_utf8(input, tk::DecodeErrors::replace);
  if (text != input) return 0;
  const Reference& r = reference();

  const tk::Tokens fast = r.encoding->encode_ordinary(text);
  tk::Tokens plain;
  for (const tk::Piece& piece : r.splitter->split(text)) {
    const std::string_view bytes =
        std::string_view(text).substr(piece.begin, piece.end - piece.begin);
    // The plain merge takes quadratic time: a piece far past the long merge's threshold is
    // encoded alone instead (the round trip below still checks it).
    const tk::Tokens part = bytes.size() <= kLongestPlainPiece ? plainMerge(r.ranks, bytes)
                                                               : r.encoding->encode_ordinary(bytes);
    plain.insert(plain.end(), part.begin(), part.end());
  }
  FUZZ_CHECK(fast == plain);
  FUZZ_CHECK(r.encoding->decode_bytes(fast) == text);
  return 0;
}
