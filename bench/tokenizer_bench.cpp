// Speed of the tokenizer on the shared corpus: the first pass over each corpus file (a fresh
// encoding on a fresh thread, so no cache of any kind is warm) and warm repeats, with
// encode_ordinary and with encode allowing every special token; the bare core, the cutters
// alone, building cl100k_base from a cached rank file (with its resident memory), the
// command-line tool's whole run on an empty file, and encode_ordinary_batch on one and two
// threads. The cases are tables registered in main.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tokenizer/core_bpe.h"
#include "tokenizer/encoding_constructors.h"
#include "tokenizer/load.h"
#include "tokenizer/split_pattern.h"
#include "tokenizer/tokenizer.h"

namespace fs = std::filesystem;
namespace tk = ostrelle::tokenizer;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string& corpus(const std::string& name) {
  static std::map<std::string, std::string> files;
  auto [it, inserted] = files.try_emplace(name);
  if (inserted) {
    if (name == "all") {
      it->second = corpus("en.txt") + corpus("ja.txt") + corpus("code.txt");
    } else {
      it->second = readAll(fs::path(OSTRELLE_CORPUS_DIR) / name);
    }
  }
  return it->second;
}

// A download cache holding the offline rank files under their entry names, so building an
// encoding reads files and fetches nothing.
void seedCache() {
  static bool done = false;
  if (done) return;
  const fs::path dir = fs::temp_directory_path() / "ostrelle-bench-cache";
  fs::create_directories(dir);
  const std::pair<const char*, const char*> entries[] = {
      {"cl100k_base.tiktoken", "9b5ad71b2ce5302211f9c61530b329a4922fc6a4"},
      {"r50k_base.tiktoken", "0ea1e91bbb3a60f729a8dc8f777fd2fc07cd8df4"},
      {"p50k_base.tiktoken", "ec7223a39ce59f226a68acc30dc1af2788490e15"},
      {"vocab.bpe", "6d1cbeee0f20b3d9449abfede4726ed8212e3aee"},
      {"encoder.json", "6c7ea1a7e38e3a7f062df639a5b80947f075ffe6"}};
  for (const auto& [file, entry] : entries) {
    fs::copy_file(fs::path(OSTRELLE_ENCODINGS_DIR) / file, dir / entry,
                  fs::copy_options::overwrite_existing);
  }
  setenv("TIKTOKEN_CACHE_DIR", dir.c_str(), 1);
  done = true;
}

const tk::Encoding& encoding(const std::string& name) {
  seedCache();
  return tk::get_encoding(name);
}

const tk::RankTable& cl100kRanks() {
  static const tk::RankTable ranks =
      tk::parse_tiktoken_bpe(readAll(fs::path(OSTRELLE_ENCODINGS_DIR) / "cl100k_base.tiktoken"));
  return ranks;
}

void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Which entry point a benchmark encodes through.
enum class Entry { ordinary, all_special };

tk::Tokens encodeThrough(const tk::Encoding& encoding, Entry entry, const std::string& text) {
  if (entry == Entry::ordinary) return encoding.encode_ordinary(text);
  return encoding.encode(text, {.allowed_special = tk::all});
}

tk::EncodingArgs constructionValues(const std::string& name) {
  seedCache();
  for (const auto& [known, constructor] : tk::ENCODING_CONSTRUCTORS())
    if (known == name) return constructor();
  throw std::runtime_error("no encoding " + name);
}

// One encoding benchmark: which pass, which encoding, which entry point, which corpus file.
enum class Pass { first, warm };
struct EncodeCase {
  Pass pass;
  std::string enc;
  Entry entry;
  std::string file;
};

// The first pass: each timed run encodes the file once with an encoding built afresh (its
// per-token state unsettled) on a thread of its own (its per-thread piece cache and join memo
// empty), as a process that has just started does. Building is not timed. Warm repeats: the
// same text again and again on one thread with one shared encoding, so the caches hold the
// text's pieces after the first iteration.
void BM_Encode(benchmark::State& state, const EncodeCase& c) {
  const std::string& text = corpus(c.file);
  std::size_t tokens = 0;
  double cpuSeconds = 0;
  if (c.pass == Pass::first) {
    for (auto _ : state) {
      const auto encoding = std::make_unique<tk::Encoding>(constructionValues(c.enc));
      double seconds = 0;
      std::thread([&] {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        const tk::Tokens ids = encodeThrough(*encoding, c.entry, text);
        cpuSeconds += threadCpuSeconds() - cpuStart;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tokens = ids.size();
      }).join();
      state.SetIterationTime(seconds);
    }
    // On a shared machine the thread's own processor time tells what an idle machine would.
    state.counters["cpu_MBps"] = static_cast<double>(text.size()) *
                                 static_cast<double>(state.iterations()) / cpuSeconds / 1e6;
  } else {
    const tk::Encoding& encoding = ::encoding(c.enc);
    for (auto _ : state) {
      const tk::Tokens ids = encodeThrough(encoding, c.entry, text);
      tokens = ids.size();
      benchmark::DoNotOptimize(ids.data());
    }
  }
  setBytes(state, text.size());
  state.counters["tokens"] = static_cast<double>(tokens);
}

// The bare core with a fresh piece of text each time, to show the core without the Encoding.
void BM_CoreEncodeOrdinary(benchmark::State& state, const std::string& file) {
  static const tk::CoreBPE core(cl100kRanks(), {}, tk::kCl100kPattern);
  const std::string& text = corpus(file);
  for (auto _ : state) benchmark::DoNotOptimize(core.encode_ordinary(text).data());
  setBytes(state, text.size());
}

void BM_Split(benchmark::State& state, bool cl100k, bool regex, const std::string& file) {
  const std::string_view pattern = cl100k ? tk::kCl100kPattern : tk::kGpt2Pattern;
  const auto splitter = regex ? tk::makeRegexSplitter(pattern) : tk::makeSplitter(pattern);
  const std::string& text = corpus(file);
  tk::Piece batch[256];
  for (auto _ : state) {
    std::size_t from = 0;
    std::size_t pieces = 0;
    for (;;) {
      const std::size_t n = splitter->find(text, from, batch, 256);
      pieces += n;
      if (n < 256) break;
      from = batch[n - 1].end;
    }
    benchmark::DoNotOptimize(pieces);
  }
  setBytes(state, text.size());
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Read, parse and construct cl100k_base from the download cache, as the registry does.
void BM_BuildCl100k(benchmark::State& state) {
  seedCache();
  // Resident memory of the first encoding built in the process, kept while it lives (later
  // iterations reuse memory the allocator already holds). Run this benchmark alone for it.
  static long delta = -1;
  for (auto _ : state) {
    const long before = residentKiB();
    auto enc = std::make_unique<tk::Encoding>(tk::cl100k_base());
    if (delta < 0) delta = residentKiB() - before;
    benchmark::DoNotOptimize(enc.get());
    state.PauseTiming();  // tearing down is not part of building
    enc.reset();
    state.ResumeTiming();
  }
  state.counters["first_rss_delta_MiB"] = static_cast<double>(delta) / 1024.0;
}

// The core's construction alone, from an already parsed rank list (copied untimed).
void BM_BuildCoreCl100k(benchmark::State& state) {
  static const tk::RankList ranks =
      tk::parse_rank_list(readAll(fs::path(OSTRELLE_ENCODINGS_DIR) / "cl100k_base.tiktoken"));
  for (auto _ : state) {
    state.PauseTiming();
    tk::RankList copy = ranks;
    state.ResumeTiming();
    auto core =
        std::make_unique<tk::CoreBPE>(std::move(copy), tk::SpecialTokens{}, tk::kCl100kPattern);
    benchmark::DoNotOptimize(core.get());
    state.PauseTiming();
    core.reset();
    state.ResumeTiming();
  }
}

// The command-line tool on an empty file, as a user runs it: start the process, build
// cl100k_base from the download cache (seeded, so nothing is fetched), encode nothing, exit.
// Wall time from spawning to its exit.
void BM_ToolEmptyFile(benchmark::State& state) {
  seedCache();
  const fs::path empty = fs::temp_directory_path() / "ostrelle-bench-empty.txt";
  std::ofstream(empty).close();
  std::string program = OSTRELLE_TOKENS_TOOL;
  std::string file = empty.string();
  char* const args[] = {program.data(), file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ) != 0) {
      state.SkipWithError("cannot start ostrelle-tokens");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ostrelle-tokens failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// The combined corpus cut into lines, encoded as a batch.
void BM_EncodeOrdinaryBatch(benchmark::State& state) {
  const tk::Encoding& enc = encoding("cl100k_base");
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    std::istringstream in(corpus("all"));
    std::string chunk, line;
    // Chunks of about 4 KiB: enough work per text that the pool's hand-off is small.
    while (std::getline(in, line)) {
      chunk += line;
      chunk += '\n';
      if (chunk.size() >= 4096) out.push_back(std::move(chunk)), chunk.clear();
    }
    if (!chunk.empty()) out.push_back(chunk);
    return out;
  }();
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(enc.encode_ordinary_batch(texts, threads).data());
  setBytes(state, corpus("all").size());
}

// The machine's own scaling: the same arithmetic split over one or two threads. Read the batch
// figures against it; on a machine whose other load leaves one core free, neither scales.
void BM_ThreadScalingControl(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr std::uint64_t kWork = 200'000'000;
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([threads] {
        std::uint64_t x = 0;
        for (std::uint64_t i = 0; i < kWork / static_cast<std::uint64_t>(threads); ++i) {
          x = x * 6364136223846793005ull + i;
          benchmark::DoNotOptimize(x);
        }
      });
    }
    for (auto& t : pool) t.join();
  }
}

// One piece of a million letters and a line of a million spaces: far from quadratic.
void BM_LongPiece(benchmark::State& state, char c) {
  const tk::Encoding& enc = encoding("cl100k_base");
  const std::string text(1'000'000, c);
  for (auto _ : state) benchmark::DoNotOptimize(enc.encode_ordinary(text).data());
  setBytes(state, text.size());
}

// The registrations: tables of cases over the functions above, in the order they report.
void registerAll() {
  using benchmark::kMillisecond;
  // Headline: the first pass, then warm repeats, each for cl100k_base through both entry
  // points and for r50k_base, over the three corpus files.
  const struct {
    const char* name;
    const char* enc;
    Entry entry;
  } encodings[] = {{"cl100k_ordinary", "cl100k_base", Entry::ordinary},
                   {"cl100k_all_special", "cl100k_base", Entry::all_special},
                   {"r50k_ordinary", "r50k_base", Entry::ordinary}};
  const char* const files[] = {"en", "ja", "code"};
  for (const Pass pass : {Pass::first, Pass::warm}) {
    for (const auto& e : encodings) {
      for (const char* file : files) {
        const std::string name =
            std::string(pass == Pass::first ? "BM_FirstPass/" : "BM_Warm/") + e.name + "_" + file;
        auto* b = benchmark::RegisterBenchmark(
            name.c_str(), BM_Encode, EncodeCase{pass, e.enc, e.entry, std::string(file) + ".txt"});
        b->Unit(kMillisecond);
        if (pass == Pass::first) b->UseManualTime()->Iterations(5);
      }
    }
  }

  for (const char* file : {"en", "ja"}) {
    benchmark::RegisterBenchmark((std::string("BM_CoreEncodeOrdinary/") + file).c_str(),
                                 BM_CoreEncodeOrdinary, std::string(file) + ".txt")
        ->Unit(kMillisecond);
  }

  const struct {
    const char* name;
    bool cl100k;
    bool regex;
    const char* file;
  } splits[] = {
      {"cl100k_cutter_en", true, false, "en.txt"}, {"cl100k_pcre2_en", true, true, "en.txt"},
      {"cl100k_cutter_ja", true, false, "ja.txt"}, {"cl100k_pcre2_ja", true, true, "ja.txt"},
      {"gpt2_cutter_en", false, false, "en.txt"},  {"gpt2_pcre2_en", false, true, "en.txt"}};
  for (const auto& c : splits) {
    benchmark::RegisterBenchmark((std::string("BM_Split/") + c.name).c_str(), BM_Split, c.cl100k,
                                 c.regex, std::string(c.file))
        ->Unit(kMillisecond);
  }

  benchmark::RegisterBenchmark("BM_BuildCl100k", BM_BuildCl100k)
      ->Unit(kMillisecond)
      ->Iterations(20);
  benchmark::RegisterBenchmark("BM_BuildCoreCl100k", BM_BuildCoreCl100k)->Unit(kMillisecond);
  benchmark::RegisterBenchmark("BM_ToolEmptyFile", BM_ToolEmptyFile)
      ->Unit(kMillisecond)
      ->UseManualTime()
      ->Iterations(20);
  benchmark::RegisterBenchmark("BM_EncodeOrdinaryBatch", BM_EncodeOrdinaryBatch)
      ->Arg(1)
      ->Arg(2)
      ->Unit(kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_ThreadScalingControl", BM_ThreadScalingControl)
      ->Arg(1)
      ->Arg(2)
      ->Unit(kMillisecond)
      ->UseRealTime();
  for (const auto& [name, c] : {std::pair{"letters", 'a'}, std::pair{"spaces", ' '}}) {
    benchmark::RegisterBenchmark((std::string("BM_LongPiece/") + name).c_str(), BM_LongPiece, c)
        ->Unit(kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
