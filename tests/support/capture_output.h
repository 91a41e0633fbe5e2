#pragma once
// Captures what a call writes to standard output and standard error, at the level of the
// file descriptors: std::cout, printf and writes of libraries alike.

#include <functional>
#include <string>

namespace ostrelle::test {

struct CapturedOutput {
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `call` with standard output and error going to temporary files and returns what was
// written to each. An exception of `call` passes through after both are restored.
CapturedOutput captureOutput(const std::function<void()>& call);

}  // namespace ostrelle::test
