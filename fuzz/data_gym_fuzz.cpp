// The data-gym pair (vocab.bpe and encoder.json) on any contents: a rank table or a tokenizer
// error, nothing else. The two files reach the parser as download cache entries, so nothing
// is fetched: their addresses point at a closed port of this machine all the same.
//
// Input: the vocab.bpe text, a line "====", then the encoder.json text.

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_target.h"
#include "tokenizer/errors.h"
#include "tokenizer/load.h"

namespace tk = ostrelle::tokenizer;

namespace {

constexpr std::string_view kSeparator = "\n====\n";
constexpr const char* kVocabAddress = "http://127.0.0.1:9/vocab.bpe";
constexpr const char* kEncoderAddress = "http://127.0.0.1:9/encoder.json";

void writeCacheEntry(const char* address, std::string_view contents) {
  std::ofstream out(ostrelle::fuzz::scratchDir() / tk::cache_entry_name(address),
                    std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out.flush()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = ostrelle::fuzz::bytes(data, size);
  const std::size_t cut = input.find(kSeparator);
  if (cut == std::string_view::npos) return 0;
  ::setenv("TIKTOKEN_CACHE_DIR", ostrelle::fuzz::scratchDir().c_str(), 1);
  writeCacheEntry(kVocabAddress, input.substr(0, cut));
  writeCacheEntry(kEncoderAddress, input.substr(cut + kSeparator.size()));
  try {
    const tk::RankTable ranks = tk::data_gym_to_mergeable_bpe_ranks(kVocabAddress, kEncoderAddress);
    FUZZ_CHECK(ranks.size() >= 256);  // every single byte is a token
  } catch (const tk::ValueError&) {
  } catch (const tk::AssertionError&) {
  }
  return 0;
}
