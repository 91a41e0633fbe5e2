#pragma once
// Helpers shared by the test programs.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ostrelle::test {

// A process id that no process has: a child's, once it has ended and been reaped.
int endedProcessId();

// Polls `done` until it holds or `limit` has passed: a guard against a hang, not a measure
// (no timing is asserted). False when the limit passed first.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with std::nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// While it lives, a reader that waits on the FIFO `fifo` (in its open or its read) is let go
// at once with an empty file: a test of code that must never wait on a FIFO fails instead
// of hanging when the code does wait.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::filesystem::path fifo);
  ~FifoUnblocker();
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);
// A mono 16-bit PCM WAV of `ms` milliseconds at `rate` Hz: a sine of `hz` at `amplitude`
// (0..1 of full scale).
std::string toneWav(int ms, int rate, double amplitude, double hz);
// `text` (UTF-8) cut into chunks of at most `n` code points each, in order; no code point is
// split, as a streaming service sends them.
std::vector<std::string> chunkCodePoints(std::string_view text, std::size_t n);

// clang-format off
// Offline copies of the tokenizer's rank files, and the benchmark corpus.
inline std::filesystem::path encodingsDir() { return OSTRELLE_ENCODINGS_DIR; }
inline std::filesystem::path corpusDir() { return OSTRELLE_CORPUS_DIR; }
inline std::filesystem::path sourceDir() { return OSTRELLE_SOURCE_DIR; }
// The folder of the built program and its resource folder.
inline std::filesystem::path binDir() { return OSTRELLE_BIN_DIR; }
// clang-format on

}  // namespace ostrelle::test
