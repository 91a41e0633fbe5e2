/*
 * Builds the construction values of five encodings: a split pattern, mergeable ranks, special
 * token ids and, for some, a vocabulary size. Each constructor joins a path to the current base
 * URL and passes the address with a pinned digest to a loader, so the loading happens inside the
 * constructor call. The base URL is the only mutable state shared here, and a mutex guards it.
 */
#include "tokenizer/encoding_constructors.h"

#include <mutex>

#include "tokenizer/load.h"

namespace ostrelle::tokenizer {
namespace {

// Has no trailing slash, because the paths appended to it begin with one.
constexpr std::string_view kDefaultBaseUrl = "https://openaipublic.blob.core.windows.net";

// Allocated once and never freed, so it stays usable while other static objects are destroyed at
// exit.
std::mutex& base_url_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Read or write only while holding base_url_mutex(). Empty means that no override is set.
std::string& base_url_override() {
  static auto* url = new std::string;
  return *url;
}

// The SHA-256 of each rank data file as published. A cached, shipped or downloaded copy
// without its digest is never used: a cut or damaged copy would give wrong counts.
constexpr std::string_view kVocabBpeSha256 =
    "1ce1664773c50f3e0cc8842619a93edc4624525b728b188a9e0be33b7726adc5";
constexpr std::string_view kEncoderJsonSha256 =
    "196139668be63f3b5d6574427317ae82f612a97c5d1cdaf36ed2256dbf636783";
constexpr std::string_view kR50kSha256 =
    "306cd27f03c1a714eca7108e03d66b7dc042abe8c258b44c199a7ed9838dd930";
constexpr std::string_view kP50kSha256 =
    "94b5ca7dff4d00767bc256fdd1b27e5b17361d7b8a5f968547f9f23eb70d2069";
constexpr std::string_view kCl100kSha256 =
    "223921b76ee99bde995b7ff738513eef100fb51d18c93597a113bcffe865b2a7";

// Asks for the base URL at each call, so an override affects only constructors that run after it
// is set.
std::string address(std::string_view path) {
  return encodings_base_url() + std::string(path);
}

SpecialTokens special(std::initializer_list<std::pair<std::string_view, Rank>> tokens) {
  SpecialTokens out;
  for (const auto& [text, id] : tokens) out.emplace(text, id);
  return out;
}

}  // namespace

// Returns a copy, made before the lock is released, so a later override cannot change the string
// under the caller.
std::string encodings_base_url() {
  std::lock_guard lock(base_url_mutex());
  const std::string& url = base_url_override();
  return url.empty() ? std::string(kDefaultBaseUrl) : url;
}

void set_encodings_base_url(std::string base_url) {
  std::lock_guard lock(base_url_mutex());
  base_url_override() = std::move(base_url);
}

// Unlike the other constructors, this one derives its ranks from two files, each with its own
// digest.
EncodingArgs gpt2() {
  return {.name = "gpt2",
          .pat_str = std::string(kGpt2Pattern),
          .mergeable_ranks = data_gym_to_mergeable_bpe_ranks(
              address("/gpt-2/encodings/main/vocab.bpe"),
              address("/gpt-2/encodings/main/encoder.json"), kVocabBpeSha256, kEncoderJsonSha256),
          .special_tokens = special({{ENDOFTEXT, 50256}}),
          .explicit_n_vocab = 50257};
}

EncodingArgs r50k_base() {
  return {.name = "r50k_base",
          .pat_str = std::string(kGpt2Pattern),
          .mergeable_ranks = load_rank_list(address("/encodings/r50k_base.tiktoken"), kR50kSha256),
          .special_tokens = special({{ENDOFTEXT, 50256}}),
          .explicit_n_vocab = 50257};
}

EncodingArgs p50k_base() {
  return {.name = "p50k_base",
          .pat_str = std::string(kGpt2Pattern),
          .mergeable_ranks = load_rank_list(address("/encodings/p50k_base.tiktoken"), kP50kSha256),
          .special_tokens = special({{ENDOFTEXT, 50256}}),
          .explicit_n_vocab = 50281};
}

// Uses the same rank file and digest as p50k_base. Its added ids start at 50281, just past the
// 0..50280 that p50k_base's explicit_n_vocab of 50281 spans.
EncodingArgs p50k_edit() {
  return {.name = "p50k_edit",
          .pat_str = std::string(kGpt2Pattern),
          .mergeable_ranks = load_rank_list(address("/encodings/p50k_base.tiktoken"), kP50kSha256),
          .special_tokens = special(
              {{ENDOFTEXT, 50256}, {FIM_PREFIX, 50281}, {FIM_MIDDLE, 50282}, {FIM_SUFFIX, 50283}}),
          .explicit_n_vocab = std::nullopt};
}

// The special ids are not contiguous: 100261 to 100275 are skipped before ENDOFPROMPT.
EncodingArgs cl100k_base() {
  return {
      .name = "cl100k_base",
      .pat_str = std::string(kCl100kPattern),
      .mergeable_ranks = load_rank_list(address("/encodings/cl100k_base.tiktoken"), kCl100kSha256),
      .special_tokens = special({{ENDOFTEXT, 100257},
                                 {FIM_PREFIX, 100258},
                                 {FIM_MIDDLE, 100259},
                                 {FIM_SUFFIX, 100260},
                                 {ENDOFPROMPT, 100276}}),
      .explicit_n_vocab = std::nullopt};
}

// Holds function pointers, so building or searching the table loads no rank data; that waits until
// an entry is called.
const std::vector<std::pair<std::string, EncodingConstructor>>& ENCODING_CONSTRUCTORS() {
  static const auto* table = new std::vector<std::pair<std::string, EncodingConstructor>>{
      {"gpt2", &gpt2},           {"r50k_base", &r50k_base},     {"p50k_base", &p50k_base},
      {"p50k_edit", &p50k_edit}, {"cl100k_base", &cl100k_base},
  };
  return *table;
}

}  // namespace ostrelle::tokenizer
