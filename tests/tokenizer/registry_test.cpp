// The registry and the model map: names, lazy building, sharing, and fetch counts.

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "throws.h"
#include "tokenizer_fixtures.h"

namespace ostrelle::tokenizer {
namespace {

using test::LocalFileServer;
using test::ScopedBaseUrl;
using test::ScopedEnv;
using test::TempDir;

// Compared as a whole vector, so the order counts as much as the content: names must be listed
// alphabetically.
const std::vector<std::string> kNames = {"cl100k_base", "gpt2", "p50k_base", "p50k_edit",
                                         "r50k_base"};

// A fresh registry fetching from a local server into an empty cache.
struct LocalSetup {
  // Members are built top to bottom and destroyed in reverse. The environment and base address
  // take their values from the cache and server, so they must stay below them. The files are
  // registered in the constructor body, before a test can make its first lookup.
  LocalFileServer server;
  TempDir cache;
  ScopedEnv env{"TIKTOKEN_CACHE_DIR", cache.path().string()};
  ScopedBaseUrl base{server.base()};
  std::unique_ptr<Registry> registry = test::freshRegistry();
  LocalSetup() { test::serveRankFiles(server); }
};

TEST(Registry, ListsTheFiveNamesWithoutFetching) {
  LocalSetup local;
  EXPECT_EQ(local.registry->list_encoding_names(), kNames);
  EXPECT_EQ(list_encoding_names(), kNames);
  EXPECT_EQ(local.server.totalRequests(), 0);
}

TEST(Registry, UnknownNamesFailWithoutFetching) {
  LocalSetup local;
  for (const std::string name : {"p50k", "CL100K_BASE", "", "cl100k_base "}) {
    // The process-wide registry must reject the same names as a fresh one. The message repeats the
    // name unchanged, so "cl100k_base " keeps its trailing space in the expected text.
    for (Registry* registry : {local.registry.get(), &Registry::process()}) {
      EXPECT_TRUE(test::throwsExactly<ValueError>([&] { registry->get_encoding(name); },
                                                  "Unknown encoding " + name));
    }
  }
  EXPECT_EQ(local.server.totalRequests(), 0);
}

TEST(Registry, BuildsOnceAndSharesTheEncoding) {
  LocalSetup local;
  const Encoding& first = local.registry->get_encoding("p50k_base");
  EXPECT_EQ(&local.registry->get_encoding("p50k_base"), &first);
  EXPECT_EQ(local.server.requests("/encodings/p50k_base.tiktoken"), 1);
  // p50k_edit reads the same cache entry: nothing more is sent.
  const Encoding& edit = local.registry->get_encoding("p50k_edit");
  EXPECT_EQ(edit.n_vocab(), 50284u);
  // Sharing the rank file does not mean sharing the object: each name has its own Encoding.
  EXPECT_NE(&edit, &first);
  // The total covers all paths, so it also rules out a p50k_edit request under some other address.
  EXPECT_EQ(local.server.totalRequests(), 1);
}

TEST(Registry, RacingFirstLookupsGetOneObjectFromOneFetch) {
  LocalSetup local;
  local.server.setDelay(std::chrono::milliseconds(200));  // keeps the first build going
  // Each thread writes only its own slot and the slots are read after the joins, so no lock is
  // needed.
  const Encoding* seen[4] = {};
  std::latch start(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // Holds each thread until the fourth arrives, so that the lookups overlap instead of the
      // first finishing before the others begin. The index is captured by value because the loop
      // goes on changing its own.
      start.arrive_and_wait();
      seen[i] = &local.registry->get_encoding("r50k_base");
    });
  for (auto& t : threads) t.join();
  for (const Encoding* e : seen) EXPECT_EQ(e, seen[0]);
  EXPECT_EQ(seen[0]->name, "r50k_base");
  EXPECT_EQ(local.server.requests("/encodings/r50k_base.tiktoken"), 1);
}

TEST(Registry, FailedBuildStoresNothingAndTheNextLookupBuilds) {
  LocalSetup local;
  {
    // Limited to this block, because the lookups after it must reach the local server again.
    ScopedBaseUrl unreachable("http://127.0.0.1:" + std::to_string(test::closedPort()));
    EXPECT_THROW(local.registry->get_encoding("cl100k_base"), HttpError);
  }
  local.server.serve("/encodings/cl100k_base.tiktoken", "not base64 0\n");
  // ValueError rather than HttpError shows that the download worked this time and that the content
  // was refused.
  EXPECT_THROW(local.registry->get_encoding("cl100k_base"), ValueError);
  // The damaged file reached the cache; once it is gone the build fetches again and succeeds.
  std::filesystem::remove_all(local.cache.path());
  local.server.serve("/encodings/cl100k_base.tiktoken",
                     test::readFile(test::encodingsDir() / "cl100k_base.tiktoken"));
  const Encoding& enc = local.registry->get_encoding("cl100k_base");
  EXPECT_EQ(enc.encode("hello world"), (Tokens{15339, 1917}));
  // One request brought the damaged file and one the good file. The first attempt went to the
  // closed port, so this server never counted it.
  EXPECT_EQ(local.server.requests("/encodings/cl100k_base.tiktoken"), 2);
}

TEST(ModelMap, ResolvesExactNamesThenPrefixes) {
  const std::pair<const char*, const char*> cases[] = {
      {"gpt-3.5-turbo", "cl100k_base"},
      {"gpt-3.5-turbo-0301", "cl100k_base"},
      {"gpt-4", "cl100k_base"},
      {"gpt-4-0314", "cl100k_base"},
      {"text-davinci-003", "p50k_base"},
      {"code-davinci-edit-001", "p50k_edit"},
      {"text-embedding-ada-002", "cl100k_base"},
      {"davinci", "r50k_base"},
      {"code-search-ada-code-001", "r50k_base"},
      {"gpt2", "gpt2"},
  };
  for (const auto& [model, encoding] : cases) EXPECT_EQ(encoding_name_for_model(model), encoding);
  EXPECT_EQ(MODEL_TO_ENCODING.front().first, "gpt-4");
  EXPECT_EQ(MODEL_TO_ENCODING.back().first, "gpt2");
}

TEST(ModelMap, UnmappedModelsAreKeyErrors) {
  // "gpt-4x" fails although "gpt-4" is mapped and "gpt-4-0314" resolves: an exact name does not
  // serve as a prefix by itself. "GPT-4" shows that case matters.
  for (const std::string model : {"gpt-4x", "text-davinci-004", "GPT-4", ""}) {
    EXPECT_TRUE(test::throwsExactly<KeyError>(
        [&] { encoding_for_model(model); },
        "Could not automatically map " + model +
            " to a tokeniser. Please use `tiktok.get_encoding` to explicitly get the "
            "tokeniser you expect."));
  }
}

TEST(ModelMap, ModelLookupGivesTheSharedEncoding) {
  // Both are loaded from the seeded cache first: the model lookups below must find them.
  const Encoding& cl100k = test::seededEncoding("cl100k_base");
  const Encoding& gpt2 = test::seededEncoding("gpt2");
  // Addresses are compared, so an equal but separately built encoding would fail here.
  EXPECT_EQ(&encoding_for_model("gpt-3.5-turbo-0301"), &cl100k);
  EXPECT_EQ(&get_encoding("cl100k_base"), &cl100k);
  EXPECT_EQ(&encoding_for_model("gpt2"), &gpt2);
}

}  // namespace
}  // namespace ostrelle::tokenizer
