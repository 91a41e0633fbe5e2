// Speed of the tokenizer on the shared corpus: the first pass over each corpus file (a fresh
// encoding on a fresh thread, so no cache of any kind is warm) and warm repeats, with
// encode_ordinary and with encode allowing every special token; the bare core, the cutters
// alone, building cl100k_base from a cached rank file (with its resident memory), and
// encode_ordinary_batch on one and two threads.
#include <benchmark/benchmark.h>

#include <time.h>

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

// The first pass: each timed run encodes the file once with an encoding built afresh (its
// per-token state unsettled) on a thread of its own (its per-thread piece cache and join memo
// empty), as a process that has just started does. Building is not timed.
void BM_FirstPass(benchmark::State& state, const std::string& enc, Entry entry,
                  const std::string& file) {
  const std::string& text = corpus(file);
  std::size_t tokens = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    const auto encoding = std::make_unique<tk::Encoding>(constructionValues(enc));
    double seconds = 0;
    std::thread([&] {
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = threadCpuSeconds();
      const tk::Tokens ids = encodeThrough(*encoding, entry, text);
      cpuSeconds += threadCpuSeconds() - cpuStart;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      tokens = ids.size();
    }).join();
    state.SetIterationTime(seconds);
  }
  setBytes(state, text.size());
  state.counters["tokens"] = static_cast<double>(tokens);
  // On a shared machine the thread's own processor time tells what an idle machine would.
  state.counters["cpu_MBps"] =
      static_cast<double>(text.size()) * static_cast<double>(state.iterations()) / cpuSeconds / 1e6;
}

// Warm repeats: the same text again and again on one thread with one shared encoding, so the
// caches hold the text's pieces after the first iteration.
void BM_Warm(benchmark::State& state, const std::string& enc, Entry entry,
             const std::string& file) {
  const tk::Encoding& encoding = ::encoding(enc);
  const std::string& text = corpus(file);
  std::size_t tokens = 0;
  for (auto _ : state) {
    const tk::Tokens ids = encodeThrough(encoding, entry, text);
    tokens = ids.size();
    benchmark::DoNotOptimize(ids.data());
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

// The core's construction alone, from an already parsed rank table.
void BM_BuildCoreCl100k(benchmark::State& state) {
  const tk::RankTable& ranks = cl100kRanks();
  for (auto _ : state) {
    auto core = std::make_unique<tk::CoreBPE>(ranks, tk::SpecialTokens{}, tk::kCl100kPattern);
    benchmark::DoNotOptimize(core.get());
    state.PauseTiming();
    core.reset();
    state.ResumeTiming();
  }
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

}  // namespace

// Headline: the first pass.
#define FIRST_PASS(name, enc, entry, file)                \
  BENCHMARK_CAPTURE(BM_FirstPass, name, enc, entry, file) \
      ->Unit(benchmark::kMillisecond)                     \
      ->UseManualTime()                                   \
      ->Iterations(5)
FIRST_PASS(cl100k_ordinary_en, "cl100k_base", Entry::ordinary, "en.txt");
FIRST_PASS(cl100k_ordinary_ja, "cl100k_base", Entry::ordinary, "ja.txt");
FIRST_PASS(cl100k_ordinary_code, "cl100k_base", Entry::ordinary, "code.txt");
FIRST_PASS(cl100k_all_special_en, "cl100k_base", Entry::all_special, "en.txt");
FIRST_PASS(cl100k_all_special_ja, "cl100k_base", Entry::all_special, "ja.txt");
FIRST_PASS(cl100k_all_special_code, "cl100k_base", Entry::all_special, "code.txt");
FIRST_PASS(r50k_ordinary_en, "r50k_base", Entry::ordinary, "en.txt");
FIRST_PASS(r50k_ordinary_ja, "r50k_base", Entry::ordinary, "ja.txt");
FIRST_PASS(r50k_ordinary_code, "r50k_base", Entry::ordinary, "code.txt");

#define WARM(name, enc, entry, file) \
  BENCHMARK_CAPTURE(BM_Warm, name, enc, entry, file)->Unit(benchmark::kMillisecond)
WARM(cl100k_ordinary_en, "cl100k_base", Entry::ordinary, "en.txt");
WARM(cl100k_ordinary_ja, "cl100k_base", Entry::ordinary, "ja.txt");
WARM(cl100k_ordinary_code, "cl100k_base", Entry::ordinary, "code.txt");
WARM(cl100k_all_special_en, "cl100k_base", Entry::all_special, "en.txt");
WARM(cl100k_all_special_ja, "cl100k_base", Entry::all_special, "ja.txt");
WARM(cl100k_all_special_code, "cl100k_base", Entry::all_special, "code.txt");
WARM(r50k_ordinary_en, "r50k_base", Entry::ordinary, "en.txt");
WARM(r50k_ordinary_ja, "r50k_base", Entry::ordinary, "ja.txt");
WARM(r50k_ordinary_code, "r50k_base", Entry::ordinary, "code.txt");

BENCHMARK_CAPTURE(BM_CoreEncodeOrdinary, en, "en.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoreEncodeOrdinary, ja, "ja.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, cl100k_cutter_en, true, false, "en.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, cl100k_pcre2_en, true, true, "en.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, cl100k_cutter_ja, true, false, "ja.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, cl100k_pcre2_ja, true, true, "ja.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, gpt2_cutter_en, false, false, "en.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Split, gpt2_pcre2_en, false, true, "en.txt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCl100k)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BuildCoreCl100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOrdinaryBatch)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreadScalingControl)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LongPiece, letters, 'a')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongPiece, spaces, ' ')->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
