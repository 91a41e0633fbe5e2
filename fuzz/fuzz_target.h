#pragma once
// What the fuzz targets share: each defines LLVMFuzzerTestOneInput, which libFuzzer drives
// (fuzz build) or replay_main.cpp runs over folders of saved inputs (every test run).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace ostrelle::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property of the code under test that failed: reported and aborted, so that libFuzzer
// keeps the input and a replay fails.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::abort();
}

// A folder of this process for targets whose code under test reads files; removed at exit.
const std::filesystem::path& scratchDir();

}  // namespace ostrelle::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::ostrelle::fuzz::fail(#condition, __FILE__, __LINE__))
