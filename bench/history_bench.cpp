// Main-thread time and peak memory of the history's work on a huge log, one step per run:
//
//   history_bench <step> <MiB> <scratch folder>
//
// start-before: the steps a conversation's start took before logs were set aside: the log
//               read and parsed, written to the history anew, the log reset.
// start-after:  ConversationKeeper::start (what the main thread does now), then, timed apart,
//               the worker that moves the log into the history.
// open-before:  the history list as it was made before: every archive read and parsed whole.
// open-after:   ConversationKeeper::history, what the window reads when it opens.
//
// The log is made first, written in pieces so that making it costs no memory, and is made
// of messages of about 1 KiB. Peak memory is the process's resident high-water mark less
// its value before the step. Prints one line of figures.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "conversation/transcript.h"
#include "host/conversation_keeper.h"
#include "stores/conversation_archive.h"
#include "stores/messages_store.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrelle;

class BenchGhost : public Ghost {
 public:
  explicit BenchGhost(const fs::path& folder) : Ghost("ベンチ", folder.string(), {}) {}
  ChatMessage Base() const override { return message("人格です。"); }
};

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A log of `mib` MiB in the file form of messages.json.
void makeLog(const fs::path& file, const Ghost& ghost, std::uintmax_t mib) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  const auto element = [](const ChatMessage& message) {
    const std::string text = serializeMessages({message});
    return text.substr(1, text.size() - 2);
  };
  out << '[' << element(ghost.Base()) << ", " << element(ghost.OnBoot());
  const std::string line(300, 'a');
  std::string words;
  for (int i = 0; i < 100; ++i) words += "ことば";  // 900 bytes of UTF-8
  const std::uintmax_t target = mib * 1024 * 1024;
  for (std::uintmax_t i = 0; static_cast<std::uintmax_t>(out.tellp()) < target; ++i)
    out << ", "
        << element(i % 2 ? ChatMessage::assistant(words + std::to_string(i))
                         : ChatMessage::user(line + std::to_string(i)));
  out << ']';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: history_bench start-before|start-after|open-before|open-after <MiB> "
                 "<scratch folder>\n";
    return 2;
  }
  const std::string step = argv[1];
  const std::uintmax_t mib = std::stoull(argv[2]);
  const fs::path scratch = argv[3];
  fs::remove_all(scratch);
  const fs::path ghost_folder = scratch / "ghosts" / "bench";
  const BenchGhost ghost(ghost_folder);
  const fs::path log = ghost_folder / "messages.json";
  const fs::path history = scratch / "history";
  const bool opening = step.starts_with("open");
  makeLog(opening ? history / "bench" / "2026-01-01T00-00-00Z.json" : log, ghost, mib);

  ConversationKeeper keeper(history, [](const std::string& told) { std::cerr << told << '\n'; });
  const long rss_before = peakKiB();
  const double cpu_before = cpuSeconds();
  const auto started = std::chrono::steady_clock::now();
  std::size_t listed = 0;
  if (step == "start-before") {
    const MessageList old = readMessagesFile(log);
    ConversationArchive(history).add("bench", old, std::time(nullptr));
    writeMessagesFile(log, {ghost.Base()});
  } else if (step == "start-after") {
    keeper.start(ghost, log, false);
  } else if (step == "open-before") {
    for (const auto& entry : fs::directory_iterator(history / "bench"))
      listed += readableTranscript(readMessagesFile(entry.path()), ghost).size();
  } else if (step == "open-after") {
    for (const PastConversation& past : keeper.history(ghost)) listed += past.lines.size();
  } else {
    std::cerr << "unknown step " << step << '\n';
    return 2;
  }
  const double main_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double main_cpu = cpuSeconds() - cpu_before;
  const auto worker_started = std::chrono::steady_clock::now();
  keeper.waitForArchiving();
  const double worker_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - worker_started).count();
  std::printf(
      "%s %ju MiB: main thread %.3f s (cpu %.3f s), peak memory +%.1f MiB, worker after it "
      "%.3f s, lines listed %zu\n",
      step.c_str(), mib, main_seconds, main_cpu, (peakKiB() - rss_before) / 1024.0, worker_seconds,
      listed);
  fs::remove_all(scratch);
  return 0;
}
