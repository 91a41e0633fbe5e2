// The general splitter (PCRE2) and the choice between it and the hand-written cutters.
#include "tokenizer/split_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include "tokenizer/errors.h"

namespace ostrelle::tokenizer {

std::vector<Piece> Splitter::split(std::string_view text) const {
  std::vector<Piece> pieces;
  constexpr std::size_t kBatch = 256;
  Piece batch[kBatch];
  std::size_t from = 0;
  for (;;) {
    const std::size_t n = find(text, from, batch, kBatch);
    pieces.insert(pieces.end(), batch, batch + n);
    if (n < kBatch) break;
    from = batch[n - 1].end;
  }
  return pieces;
}

namespace {

// Per-thread matching state, shared by every regex splitter: one match-data block with room
// for the whole match, and a JIT stack large enough for long runs of backtracking.
struct MatchState {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;

  MatchState() {
    data = pcre2_match_data_create(1, nullptr);
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    if (data == nullptr || context == nullptr || stack == nullptr) throw std::bad_alloc();
    pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~MatchState() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
  MatchState(const MatchState&) = delete;
  MatchState& operator=(const MatchState&) = delete;
};

MatchState& matchState() {
  thread_local MatchState state;
  return state;
}

std::string pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
    return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

class RegexSplitter final : public Splitter {
 public:
  explicit RegexSplitter(std::string_view pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
    if (code_ == nullptr) {
      throw ValueError("invalid split pattern at offset " + std::to_string(offset) + ": " +
                       pcre2Message(code));
    }
    // Without JIT support (or when it fails) the interpreter gives the same matches.
    jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
  }
  ~RegexSplitter() override { pcre2_code_free(code_); }

  std::size_t find(std::string_view text, std::size_t from, Piece* out,
                   std::size_t max) const override {
    MatchState& state = matchState();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t count = 0;
    // Options for the next attempt: after an empty match, first look for a non-empty match
    // at the same place, else move on by one character (the usual global-matching rule).
    uint32_t options = 0;
    while (count < max && from <= text.size()) {
      const int rc = match(subject, text.size(), from, options, state);
      if (rc == PCRE2_ERROR_NOMATCH) {
        if (options == 0) break;
        options = 0;
        from = nextCharacter(text, from);
        continue;
      }
      if (rc < 0) throw ValueError("split pattern failed to match: " + pcre2Message(rc));
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data);
      const std::size_t begin = ovector[0];
      const std::size_t end = ovector[1];
      if (end > begin) {
        out[count++] = {begin, end};
        options = 0;
      } else {
        options = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
      }
      from = end;
    }
    return count;
  }

 private:
  int match(PCRE2_SPTR subject, std::size_t length, std::size_t from, uint32_t options,
            MatchState& state) const {
    if (jit_) {
      return pcre2_jit_match(code_, subject, length, from, options, state.data, state.context);
    }
    return pcre2_match(code_, subject, length, from, options | PCRE2_NO_UTF_CHECK, state.data,
                       state.context);
  }

  static std::size_t nextCharacter(std::string_view text, std::size_t at) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
  }

  pcre2_code* code_ = nullptr;
  bool jit_ = false;
};

}  // namespace

std::unique_ptr<Splitter> makeRegexSplitter(std::string_view pattern) {
  return std::make_unique<RegexSplitter>(pattern);
}

std::unique_ptr<Splitter> makeSplitter(std::string_view pattern) {
  if (pattern == kGpt2Pattern) return makeGpt2Splitter();
  if (pattern == kCl100kPattern) return makeCl100kSplitter();
  return makeRegexSplitter(pattern);
}

}  // namespace ostrelle::tokenizer
