// The general splitter (PCRE2) and the choice between it and the hand-written cutters.
#include "tokenizer/split_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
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

// Property names compare loosely in the engine: case, spaces, '_' and '-' do not count.
std::string looseName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == ' ' || c == '_' || c == '-') continue;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

// The engine's own white space (\s, [:space:], \p{Xsp}, \p{Xps}) holds U+180E, which has not
// been white space since Unicode 6.3. Each of those spellings is rewritten to the White_Space
// property, which the engine carries as data; the same spelling works inside and outside a
// character class. Escapes, \Q...\E quoting and (?#...) comments are copied as they are.
std::string withWhiteSpaceProperty(std::string_view pattern) {
  constexpr std::string_view kSpace = "\\p{White_Space}", kNotSpace = "\\P{White_Space}";
  std::string out;
  out.reserve(pattern.size() + 32);
  bool inClass = false;
  std::size_t i = 0;
  auto copyThrough = [&](std::size_t end) {  // copies pattern[i, end) and moves past it
    end = std::min(end, pattern.size());
    out.append(pattern.substr(i, end - i));
    i = end;
  };
  while (i < pattern.size()) {
    const char c = pattern[i];
    const std::string_view rest = pattern.substr(i);
    if (c == '\\' && rest.size() >= 2) {
      const char e = rest[1];
      if (e == 's' || e == 'S') {
        out += e == 's' ? kSpace : kNotSpace;
        i += 2;
      } else if (e == 'Q') {
        const std::size_t end = pattern.find("\\E", i + 2);
        copyThrough(end == std::string_view::npos ? pattern.size() : end + 2);
      } else if ((e == 'p' || e == 'P') && rest.size() > 2 && rest[2] == '{' &&
                 rest.find('}') != std::string_view::npos) {
        const std::size_t close = rest.find('}');
        std::string_view name = rest.substr(3, close - 3);
        bool negated = e == 'P';
        if (name.starts_with('^')) {
          negated = !negated;
          name.remove_prefix(1);
        }
        const std::string loose = looseName(name);
        if (loose == "xsp" || loose == "xps") {
          out += negated ? kNotSpace : kSpace;
          i += close + 1;
        } else {
          copyThrough(i + close + 1);
        }
      } else if (e == 'c' && rest.size() >= 3) {
        copyThrough(i + 3);  // \c takes the next character as it stands
      } else {
        copyThrough(i + 2);
      }
    } else if (inClass) {
      if (rest.starts_with("[:space:]")) {
        out += kSpace;
        i += 9;
      } else if (rest.starts_with("[:^space:]")) {
        out += kNotSpace;
        i += 10;
      } else if (rest.starts_with("[:") && rest.find(":]") != std::string_view::npos) {
        copyThrough(i + rest.find(":]") + 2);  // another POSIX class
      } else {
        inClass = c != ']';
        copyThrough(i + 1);
      }
    } else if (c == '[') {
      // A ']' right after the opening (or after its '^') stands for itself.
      inClass = true;
      std::size_t end = i + 1;
      if (end < pattern.size() && pattern[end] == '^') ++end;
      if (end < pattern.size() && pattern[end] == ']') ++end;
      copyThrough(end);
    } else if (rest.starts_with("(?#")) {
      const std::size_t close = rest.find(')');
      copyThrough(close == std::string_view::npos ? pattern.size() : i + close + 1);
    } else {
      copyThrough(i + 1);
    }
  }
  return out;
}

class RegexSplitter final : public Splitter {
 public:
  explicit RegexSplitter(std::string_view pattern) {
    const std::string rewritten = withWhiteSpaceProperty(pattern);
    code_ = compile(rewritten);
    if (code_ == nullptr) {
      // Report the error where the caller's own pattern has it.
      int code = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code* original = compile(pattern, &code, &offset);
      if (original != nullptr) {
        pcre2_code_free(original);
        throw ValueError("split pattern could not be compiled with Unicode white space");
      }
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

  static pcre2_code* compile(std::string_view pattern, int* code = nullptr,
                             PCRE2_SIZE* offset = nullptr) {
    int ignoredCode = 0;
    PCRE2_SIZE ignoredOffset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                         PCRE2_UTF | PCRE2_UCP, code ? code : &ignoredCode,
                         offset ? offset : &ignoredOffset, nullptr);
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
