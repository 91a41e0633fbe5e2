// The rank-file parser on any text: it accepts it or fails with ValueError, and a table it
// accepts reads back the same from its own rank file form.

#include "fuzz_target.h"
#include "tokenizer/errors.h"
#include "tokenizer/load.h"

namespace tk = ostrelle::tokenizer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tk::RankTable ranks;
  try {
    ranks = tk::parse_tiktoken_bpe(ostrelle::fuzz::bytes(data, size));
  } catch (const tk::ValueError&) {
    return 0;
  }
  FUZZ_CHECK(tk::parse_tiktoken_bpe(tk::format_tiktoken_bpe(ranks)) == ranks);
  return 0;
}
