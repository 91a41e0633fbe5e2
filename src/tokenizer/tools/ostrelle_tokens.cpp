// ostrelle-tokens: counts, lists, explains or decodes tokens of files.
//
//   ostrelle-tokens [--encoding NAME | --model NAME] [MODE] FILE...
//
// Text is encoded with all special tokens allowed. Rank files are taken, like the
// application's, from the copies shipped beside the program (../share/ostrelle/encodings
// from its folder) when they have their published digests, else through the same download
// cache.

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/load.h"
#include "tokenizer/split_pattern.h"
#include "tokenizer/tokenizer.h"

namespace {

namespace tok = ostrelle::tokenizer;

constexpr std::string_view kUsage =
    "usage: ostrelle-tokens [--encoding NAME | --model NAME] [MODE] FILE...\n"
    "\n"
    "Encodes the whole text of each FILE (special-token texts count as their special\n"
    "token), or decodes ids. A FILE of - reads standard input.\n"
    "\n"
    "  --encoding NAME  the encoding: cl100k_base (the default), p50k_edit, p50k_base,\n"
    "                   r50k_base or gpt2\n"
    "  --model NAME     the encoding of a model, e.g. gpt-3.5-turbo\n"
    "\n"
    "Modes (the last one given counts):\n"
    "  --count          print the number of tokens of each file, one line per file (default)\n"
    "  --ids            print the token ids of each file, one line per file\n"
    "  --pieces         print each piece the text is cut into, one per line: the piece as a\n"
    "                   quoted text (\\n, \\r, \\t, \\\\, \\\" and \\xHH escapes), a tab, its ids\n"
    "  --decode         read white-space-separated ids and write the text they stand for;\n"
    "                   bytes that are not UTF-8 become U+FFFD\n"
    "  --decode-bytes   the same, writing the bytes as they are\n"
    "  --help, -h       print this help\n"
    "\n"
    "Exit status: 0 on success; 1 when the encoding is unknown, a file cannot be read or an\n"
    "id is not a token of the encoding (the other files are still done); 2 for a wrong\n"
    "command line.\n";

enum class Mode { count, ids, pieces, decode, decode_bytes };

struct Options {
  std::optional<std::string> encoding_name;
  std::optional<std::string> model_name;
  Mode mode = Mode::count;
  std::vector<std::string> files;
};

int usage_error(const std::string& message) {
  std::cerr << "ostrelle-tokens: " << message << "\n" << kUsage;
  return 2;
}

// Parses the command line into `options`; returns an exit status when the program is done.
std::optional<int> parse_arguments(int argc, char** argv, Options& options) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--ids") {
      options.mode = Mode::ids;
    } else if (arg == "--count") {
      options.mode = Mode::count;
    } else if (arg == "--pieces") {
      options.mode = Mode::pieces;
    } else if (arg == "--decode") {
      options.mode = Mode::decode;
    } else if (arg == "--decode-bytes") {
      options.mode = Mode::decode_bytes;
    } else if (arg == "--encoding" || arg == "--model") {
      if (i + 1 >= argc) return usage_error(std::string(arg) + " needs a name");
      (arg == "--encoding" ? options.encoding_name : options.model_name) = argv[++i];
    } else {
      return usage_error("unknown option " + std::string(arg));
    }
  }
  if (options.encoding_name && options.model_name)
    return usage_error("give --encoding or --model, not both");
  if (options.files.empty()) return usage_error("no input file");
  return std::nullopt;
}

// The whole contents of `file`, or nothing when a read fails (a folder opens, but reading it
// fails: it must not pass for an empty text).
std::optional<std::string> read_whole(std::FILE* file) {
  std::string text;
  // A regular file is read into room of its size at once: growing the text by doubling
  // would copy it and touch twice the memory.
  struct stat st {};
  if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  if (std::ferror(file)) return std::nullopt;
  return text;
}

std::optional<std::string> read_whole(const std::string& path) {
  if (path == "-") return read_whole(stdin);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::optional<std::string> text = read_whole(file);
  std::fclose(file);
  return text;
}

// A failure of one file: the message goes to standard error, the other files are still done.
struct FileError {
  std::string message;
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The white-space-separated ids of `text`, each checked against the encoding.
tok::Tokens parse_ids(std::string_view text, const tok::Encoding& encoding) {
  tok::Tokens ids;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    tok::Rank id = 0;
    const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), id);
    if (error != std::errc() || stop != word.data() + word.size())
      throw FileError{"'" + std::string(word) + "' is not a token id"};
    try {
      encoding.decode_single_token_bytes(id);
    } catch (const tok::KeyError&) {
      throw FileError{"unknown token id " + std::to_string(id) + " (not in " + encoding.name + ")"};
    }
    ids.push_back(id);
    i = end;
  }
  return ids;
}

// Text as the encoder takes it: well-formed UTF-8, surrogates folded as `encode` does.
std::string encodable_text(const std::string& text) {
  if (tok::classify_text(text) == tok::TextForm::surrogates) return tok::surrogate_fallback(text);
  return text;
}

// A piece as a quoted text that shows every byte: escapes for control characters and for
// bytes that are not UTF-8 (a piece of ill-formed text never reaches here, but ids decode
// to any bytes).
std::string quoted(std::string_view piece) {
  std::string out = "\"";
  for (const char ch : piece) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

void print_piece(std::string_view piece, const tok::Tokens& ids) {
  std::cout << quoted(piece) << '\t';
  for (std::size_t k = 0; k < ids.size(); ++k) std::cout << (k ? " " : "") << ids[k];
  std::cout << '\n';
}

// The leftmost special-token text at or after `from` (the longest of those starting there).
std::optional<std::pair<std::size_t, std::string_view>> next_special(
    std::string_view text, std::size_t from, const tok::Encoding& encoding) {
  std::optional<std::pair<std::size_t, std::string_view>> best;
  for (const auto& [special, id] : encoding._special_tokens()) {
    const std::size_t at = text.find(special, from);
    if (at == std::string_view::npos) continue;
    if (!best || at < best->first || (at == best->first && special.size() > best->second.size()))
      best = {{at, special}};
  }
  return best;
}

// Every piece of the text with its ids, as `encode` with all special tokens allowed cuts it.
void print_pieces(std::string_view text, const tok::Encoding& encoding,
                  const tok::Splitter& splitter) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto special = next_special(text, pos, encoding);
    const std::size_t stop = special ? special->first : text.size();
    const std::string_view stretch = text.substr(pos, stop - pos);
    for (const tok::Piece& p : splitter.split(stretch)) {
      const std::string_view piece = stretch.substr(p.begin, p.end - p.begin);
      print_piece(piece, encoding._encode_single_piece(piece));
    }
    if (!special) break;
    print_piece(special->second, {encoding.encode_single_token(special->second)});
    pos = stop + special->second.size();
  }
}

// Does the work of the mode for one file's contents.
void run(Mode mode, const std::string& contents, const tok::Encoding& encoding) {
  switch (mode) {
    case Mode::count:
    case Mode::ids: {
      const tok::Tokens tokens = encoding.encode(contents, {.allowed_special = tok::all});
      if (mode == Mode::count) {
        std::cout << tokens.size() << "\n";
        return;
      }
      for (std::size_t k = 0; k < tokens.size(); ++k) std::cout << (k ? " " : "") << tokens[k];
      std::cout << "\n";
      return;
    }
    case Mode::pieces: {
      const auto splitter = tok::makeSplitter(encoding._pat_str());
      print_pieces(encodable_text(contents), encoding, *splitter);
      return;
    }
    case Mode::decode:
    case Mode::decode_bytes: {
      const tok::Tokens ids = parse_ids(contents, encoding);
      std::cout << (mode == Mode::decode ? encoding.decode(ids) : encoding.decode_bytes(ids));
      return;
    }
  }
}

// The shipped rank files of this program: <folder of the program>/../share/ostrelle/encodings,
// the same shape in the build tree and in any install prefix.
std::filesystem::path shipped_encodings_dir(const char* argv0) {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) program = std::filesystem::absolute(argv0, ec);
  if (ec || program.empty()) return {};
  return program.parent_path().parent_path() / "share" / "ostrelle" / "encodings";
}

const tok::Encoding* choose_encoding(const Options& options) {
  try {
    return options.model_name ? &tok::encoding_for_model(*options.model_name)
                              : &tok::get_encoding(options.encoding_name.value_or("cl100k_base"));
  } catch (const std::exception& e) {
    std::cerr << "ostrelle-tokens: " << e.what() << "\n";
    return nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  Options options;
  if (const std::optional<int> done = parse_arguments(argc, argv, options)) return *done;
  tok::set_shipped_rank_file_dir(shipped_encodings_dir(argv[0]));
  const tok::Encoding* encoding = choose_encoding(options);
  if (encoding == nullptr) return 1;

  int status = 0;
  for (const auto& file : options.files) {
    const std::optional<std::string> contents = read_whole(file);
    try {
      if (!contents) throw FileError{"cannot read the file"};
      run(options.mode, *contents, *encoding);
    } catch (const FileError& e) {
      std::cout.flush();
      std::cerr << "ostrelle-tokens: " << file << ": " << e.message << "\n";
      status = 1;
    } catch (const std::exception& e) {
      std::cout.flush();
      std::cerr << "ostrelle-tokens: " << file << ": " << e.what() << "\n";
      status = 1;
    }
  }
  std::cout.flush();
  return status;
}
