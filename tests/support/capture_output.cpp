/*
 * Swaps the descriptors of standard output and error for temporary files while a call runs, then
 * reads those files back. Buffered text reaches a descriptor only when flushed, so flushes must
 * come before each swap, in either direction.
 */
#include "capture_output.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>

namespace ostrelle::test {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Sends one file descriptor to an unnamed temporary file until restored.
class Redirect {
 public:
  explicit Redirect(int fd) : fd_(fd) {
    file_ = std::tmpfile();
    if (!file_) fail("cannot make a file to capture output in");
    saved_ = ::dup(fd_);
    if (saved_ < 0 || ::dup2(::fileno(file_), fd_) < 0) fail("cannot capture output");
  }
  // Does nothing after an explicit restore(), which sets saved_ to -1; it matters when an
  // exception unwinds the capture.
  ~Redirect() { restore(); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

  // Puts the descriptor back and returns what was written while it was away.
  std::string restore() {
    if (saved_ < 0) return {};
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    std::string text;
    // The descriptor shares its file position with file_, so after the writes it stands at the
    // end.
    std::rewind(file_);
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file_))
      text.append(buffer, n);
    std::fclose(file_);
    return text;
  }

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

void flushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

CapturedOutput captureOutput(const std::function<void()>& call) {
  flushAll();
  Redirect out(STDOUT_FILENO);
  Redirect err(STDERR_FILENO);
  try {
    call();
  } catch (...) {
    // Flushed before unwinding restores the descriptors, or the call's buffered text would land in
    // the real output.
    flushAll();
    throw;
  }
  flushAll();
  CapturedOutput captured;
  captured.err = err.restore();
  captured.out = out.restore();
  return captured;
}

}  // namespace ostrelle::test
