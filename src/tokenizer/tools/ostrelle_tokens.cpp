// ostrelle-tokens: prints the token ids or the token count of each file's whole text.
//
//   ostrelle-tokens [--encoding NAME | --model NAME] [--ids | --count] FILE...
//
// The text is encoded with all special tokens allowed. Rank files come through the same
// download cache as the application's.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/tokenizer.h"

namespace {

constexpr std::string_view kUsage =
    "usage: ostrelle-tokens [--encoding NAME | --model NAME] [--ids | --count] FILE...\n"
    "Prints the token count (default) or the token ids of each file's whole text, one line per\n"
    "file, encoded with all special tokens allowed. The default encoding is cl100k_base.\n"
    "A FILE of - reads standard input.\n";

int usage_error(const std::string& message) {
  std::cerr << "ostrelle-tokens: " << message << "\n" << kUsage;
  return 2;
}

// The whole contents of `file`, or nothing when a read fails (a folder opens, but reading it
// fails: it must not pass for an empty text).
std::optional<std::string> read_whole(std::FILE* file) {
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  if (std::ferror(file)) return std::nullopt;
  return text;
}

std::optional<std::string> read_whole(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::optional<std::string> text = read_whole(file);
  std::fclose(file);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  namespace tok = ostrelle::tokenizer;
  std::optional<std::string> encoding_name, model_name;
  bool ids = false;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      files.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--ids") {
      ids = true;
    } else if (arg == "--count") {
      ids = false;
    } else if (arg == "--encoding" || arg == "--model") {
      if (i + 1 >= argc) return usage_error(std::string(arg) + " needs a name");
      (arg == "--encoding" ? encoding_name : model_name) = argv[++i];
    } else {
      return usage_error("unknown option " + std::string(arg));
    }
  }
  if (encoding_name && model_name) return usage_error("give --encoding or --model, not both");
  if (files.empty()) return usage_error("no input file");

  const tok::Encoding* encoding = nullptr;
  try {
    encoding = model_name ? &tok::encoding_for_model(*model_name)
                          : &tok::get_encoding(encoding_name.value_or("cl100k_base"));
  } catch (const std::exception& e) {
    std::cerr << "ostrelle-tokens: " << e.what() << "\n";
    return 1;
  }

  int status = 0;
  for (const auto& file : files) {
    const std::optional<std::string> text = file == "-" ? read_whole(stdin) : read_whole(file);
    if (!text) {
      std::cerr << "ostrelle-tokens: cannot read " << file << "\n";
      status = 1;
      continue;
    }
    try {
      const tok::Tokens tokens = encoding->encode(*text, {.allowed_special = tok::all});
      if (ids) {
        for (std::size_t k = 0; k < tokens.size(); ++k) std::cout << (k ? " " : "") << tokens[k];
        std::cout << "\n";
      } else {
        std::cout << tokens.size() << "\n";
      }
    } catch (const std::exception& e) {
      std::cerr << "ostrelle-tokens: " << file << ": " << e.what() << "\n";
      status = 1;
    }
  }
  std::cout.flush();
  return status;
}
