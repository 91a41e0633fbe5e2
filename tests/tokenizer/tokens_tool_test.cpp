// The ostrelle-tokens command-line tool.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tokenizer_fixtures.h"

namespace ostrelle::test {
namespace {

using tokenizer::Bytes;
using tokenizer::Tokens;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// `environment`: more "NAME='value' " settings for the tool.
ToolRun runTool(const std::string& cache, const std::string& args,
                const std::string& environment = "") {
  TempDir dir;
  const std::string errFile = (dir.path() / "stderr").string();
  const std::string command = environment + "TIKTOKEN_CACHE_DIR='" + cache + "' '" +
                              (binDir() / "ostrelle-tokens").string() + "' " + args + " 2>'" +
                              errFile + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, "", ""};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, readFile(errFile)};
}

std::string joined(const Tokens& ids) {
  std::string out;
  for (std::size_t k = 0; k < ids.size(); ++k) out += (k ? " " : "") + std::to_string(ids[k]);
  return out;
}

class TokensTool : public ::testing::Test {
 protected:
  // Writes a file into the test's folder and returns its path.
  std::string file(const std::string& name, const std::string& contents) const {
    writeFile(dir.path() / name, contents);
    return (dir.path() / name).string();
  }
  ToolRun run(const std::string& args) const { return runTool(cache.path().string(), args); }

  SeededCache cache;
  TempDir dir;
  const tokenizer::Encoding& cl100k = seededEncoding("cl100k_base");
};

TEST_F(TokensTool, PrintsIdsOrCountsPerFile) {
  const std::string hello = file("hello.txt", "hello world<|endoftext|>");
  const std::string empty = file("empty.txt", "");
  struct Case {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"--ids " + hello, 0, "15339 1917 100257\n"},
      {hello + " " + empty, 0, "3\n0\n"},
      {"--encoding gpt2 --ids " + hello + " " + empty, 0, "31373 995 50256\n\n"},
      {"--model text-davinci-003 --count " + hello, 0, "3\n"},
      {"--encoding nope " + hello, 1, ""},
      {"--model gpt-4x " + hello, 1, ""},
      {hello + " " + (dir.path() / "missing").string(), 1, "3\n"},
      {hello + " " + dir.path().string(), 1, "3\n"},  // a folder is no text, not an empty one
      {"", 2, ""},
      {"--ids", 2, ""},
      {"--bogus " + hello, 2, ""},
      {"--encoding", 2, ""},
      {"--encoding gpt2 --model gpt2 " + hello, 2, ""},
  };
  for (const auto& c : cases) {
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

TEST_F(TokensTool, DecodesIdsToTextOrBytes) {
  const auto id = [&](std::string_view bytes) {
    return std::to_string(cl100k.encode_single_token(Bytes{bytes}));
  };
  // ED A0 is the start of an encoded surrogate: two maximal subparts, two replacements.
  const std::string illFormed = id("\xED") + " " + id("\xA0") + " " + id("A");
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string args;
    std::string ids;  // the file's contents
    std::string out;
  } cases[] = {
      {"--decode", "15339 1917 100257", "hello world<|endoftext|>"},
      {"--decode", "\n15339\t 1917\r\n", "hello world"},
      {"--decode --encoding gpt2", "31373 995 50256", "hello world<|endoftext|>"},
      {"--decode", "", ""},
      {"--decode", illFormed, r + r + "A"},
      {"--decode-bytes", illFormed,
       "\xED\xA0"
       "A"},
  };
  for (const auto& c : cases) {
    const ToolRun run_ = run(c.args + " " + file("ids.txt", c.ids));
    EXPECT_EQ(run_.status, 0) << c.args << " " << c.ids << ": " << run_.err;
    EXPECT_EQ(run_.out, c.out) << c.args << " " << c.ids;
  }
  // The ids of a whole text, printed by the tool, decode back to the text.
  const std::string text = readFile(corpusDir() / "ja.txt").substr(0, 30000);
  const ToolRun ids = run("--ids " + file("ja.txt", text));
  ASSERT_EQ(ids.status, 0);
  EXPECT_TRUE(run("--decode " + file("ja.ids", ids.out)).out == text);
  // Several files: their texts one after the other.
  EXPECT_EQ(run("--decode " + file("a", "15339") + " " + file("b", "1917")).out, "hello world");
}

TEST_F(TokensTool, RefusesIdsThatAreNoTokensNamingThem) {
  struct Case {
    std::string ids;
    std::string named;
  } cases[] = {
      {"15339 100256", "100256"},  // a gap between the ranks and the special tokens
      {"15339 4294967295", "4294967295"}, {"15339 99999999999", "99999999999"},
      {"15339 hello", "hello"},           {"15339 -1", "-1"},
      {"15339 1917x", "1917x"},
  };
  for (const auto& c : cases) {
    const ToolRun r = run("--decode " + file("ids.txt", c.ids));
    EXPECT_EQ(r.status, 1) << c.ids;
    EXPECT_EQ(r.out, "") << c.ids;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
}

TEST_F(TokensTool, ShowsEachPieceWithItsIds) {
  const std::string text = "Hello world\n\n  x<|endoftext|>$\u180e're\t\"\\\x01";
  const std::vector<std::string> pieces = {"Hello",         " world",   "\n\n", " ",  " x",
                                           "<|endoftext|>", "$\u180e'", "re",   "\t", "\"\\\x01"};
  const std::vector<std::string> shown = {
      R"("Hello")",         R"(" world")",  R"("\n\n")", R"(" ")",  R"(" x")",
      R"("<|endoftext|>")", "\"$\u180e'\"", R"("re")",   R"("\t")", R"("\"\\\x01")"};
  std::string expected;
  Tokens all;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Tokens ids =
        pieces[k] == "<|endoftext|>" ? Tokens{100257} : cl100k._encode_single_piece(pieces[k]);
    expected += shown[k] + "\t" + joined(ids) + "\n";
    all.insert(all.end(), ids.begin(), ids.end());
  }
  // The pieces' ids are the text's ids.
  ASSERT_EQ(all, cl100k.encode(text, {.allowed_special = tokenizer::all}));
  const ToolRun r = run("--pieces " + file("text.txt", text));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

TEST_F(TokensTool, ReportsErrorsOnStandardErrorWithStatusOne) {
  const std::string hello = file("hello.txt", "hello");
  struct Case {
    std::string args;
    std::string named;  // in the message
  } cases[] = {
      {"--encoding nope " + hello, "nope"},
      {"--decode --model gpt-4x " + hello, "gpt-4x"},
      {"--pieces " + (dir.path() / "missing").string(), "missing"},
      {"--decode " + dir.path().string(), dir.path().string()},
      {"--pieces " + file("bad.txt", "ok \xFF"), "UTF-8"},
  };
  for (const auto& c : cases) {
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args << ": " << r.err;
  }
}

// A cache entry that is no regular file is never waited on nor read without bound: the tool
// passes it over, says so, and goes on to a download (which a proxy that refuses every
// connection keeps off the network here), failing at once instead of hanging.
TEST_F(TokensTool, ACacheEntryThatIsNoRegularFileIsPassedOver) {
  const std::string text = file("t.txt", "hello");
  const std::filesystem::path entry =
      dir.path() / "cache" / "9b5ad71b2ce5302211f9c61530b329a4922fc6a4";
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closedPort());
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", entry); }},
      {"a folder", [&] { std::filesystem::create_directories(entry / "inside"); }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    std::filesystem::create_directories(entry.parent_path());
    make();
    const FifoUnblocker unblock(entry);
    const ToolRun r = runTool((dir.path() / "cache").string(), "'" + text + "'",
                              "https_proxy='" + proxy + "' HTTPS_PROXY='" + proxy + "' ");
    // The shipped copy serves instead.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    std::filesystem::remove_all(entry);
  }
}

// With an empty cache and every download refused (a proxy on a closed port), each encoding is
// built from the rank files staged beside the program.
TEST_F(TokensTool, EveryEncodingWorksOfflineFromTheShippedRankFiles) {
  const std::string hello = file("hello.txt", "hello world");
  TempDir emptyCache;
  const std::string offline =
      "https_proxy=http://127.0.0.1:1 HTTPS_PROXY=http://127.0.0.1:1 "
      "http_proxy=http://127.0.0.1:1 ALL_PROXY=http://127.0.0.1:1 NO_PROXY= no_proxy= ";
  for (const char* encoding : {"cl100k_base", "p50k_base", "p50k_edit", "r50k_base", "gpt2"}) {
    const ToolRun r = runTool(emptyCache.path().string(),
                              "--encoding " + std::string(encoding) + " --ids " + hello, offline);
    EXPECT_EQ(r.status, 0) << encoding << ": " << r.err;
    EXPECT_EQ(r.out, std::string(encoding) == "cl100k_base" ? "15339 1917\n" : "31373 995\n")
        << encoding;
    EXPECT_EQ(r.err, "") << encoding;
  }
}

TEST_F(TokensTool, HelpDocumentsEveryOption) {
  const ToolRun r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--encoding", "--model", "--count", "--ids", "--pieces", "--decode",
                             "--decode-bytes", "--help", "Exit status"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace ostrelle::test
