/*
 * Gives tests controlled surroundings and data: process ids, folders, environment variables,
 * FIFOs, files and sound. The classes change something outside the program in their constructor
 * and undo it in their destructor, so scope decides how long the change lasts.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ostrelle::test {

int endedProcessId() {
  const pid_t child = ::fork();
  // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
  // would otherwise be written twice.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("ostrelle-test-" + std::to_string(rd()) + std::to_string(rd()));
    // create_directory returns false when the name already exists, so a folder is taken only if
    // this call made it; otherwise new random numbers are tried.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have removed permissions from the folder, and remove_all needs them to empty it.
  // The error code keeps the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied at once, because the pointer from getenv may not outlive the change below. An empty
  // old_ means the variable was unset, which differs from set to "".
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

FifoUnblocker::FifoUnblocker(std::filesystem::path fifo)
    : thread_([this, fifo = std::move(fifo)] {
        while (!stop_) {
          // Opening the writing end without waiting succeeds only while a reader has it open.
          const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          // Closing the only writer gives the reader end of file.
          if (fd >= 0) ::close(fd);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }) {}

FifoUnblocker::~FifoUnblocker() {
  stop_ = true;
  // The join must follow the stop flag, or it would wait forever; it can take about one sleep of
  // 20 ms.
  thread_.join();
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> chunkCodePoints(std::string_view text, std::size_t n) {
  std::vector<std::string> out;
  std::size_t start = 0, count = 0, i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: in "aあ", 0x61 advances i by 1 and 0xE3 by 3. With n = 1 that
    // yields "a" and "あ"; with n = 0 the count never matches, so the whole text is one chunk.
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (++count == n || i >= text.size()) {
      out.emplace_back(text.substr(start, i - start));
      start = i;
      count = 0;
    }
  }
  return out;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << bytes;
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string toneWav(int ms, int rate, double amplitude, double hz) {
  // The product is taken in 64 bits: 48000 Hz for 60000 ms is 2880000000, too large for a 32-bit
  // int.
  const int frames = static_cast<int>(static_cast<long long>(rate) * ms / 1000);
  auto le = [](std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  std::string wav = "RIFF";
  // The RIFF size counts what follows it: 36 header bytes plus two per frame. At 16000 Hz, 100 ms
  // is 1600 frames, so 3236.
  le(wav, 36 + frames * 2, 4);
  wav += "WAVEfmt ";
  le(wav, 16, 4), le(wav, 1, 2), le(wav, 1, 2), le(wav, rate, 4), le(wav, rate * 2, 4);
  le(wav, 2, 2), le(wav, 16, 2);
  wav += "data";
  le(wav, frames * 2, 4);
  const double step = 2 * M_PI * hz / rate;
  for (int i = 0; i < frames; ++i)
    le(wav, static_cast<std::uint16_t>(std::lround(amplitude * 32767 * std::sin(i * step))), 2);
  return wav;
}

}  // namespace ostrelle::test
