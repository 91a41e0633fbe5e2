// The ostrelle-tokens command-line tool.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "tokenizer_fixtures.h"

namespace ostrelle::test {
namespace {

struct ToolRun {
  int status;
  std::string out;
};

ToolRun runTool(const std::string& cache, const std::string& args) {
  const std::string command = "TIKTOKEN_CACHE_DIR='" + cache + "' '" +
                              (binDir() / "ostrelle-tokens").string() + "' " + args +
                              " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(TokensTool, PrintsIdsOrCountsPerFile) {
  SeededCache cache;
  TempDir dir;
  const std::string hello = (dir.path() / "hello.txt").string();
  const std::string empty = (dir.path() / "empty.txt").string();
  writeFile(hello, "hello world<|endoftext|>");
  writeFile(empty, "");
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
    const ToolRun run = runTool(cache.path().string(), c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
}

}  // namespace
}  // namespace ostrelle::test
