#include "ghosts/ghost.h"

#include <mutex>

#include "files/text_file.h"

namespace ostrelle {
namespace {

std::mutex clock_mutex;
GhostClock ghost_clock;  // empty: the system clock

std::time_t now() {
  {
    std::lock_guard lock(clock_mutex);
    if (ghost_clock) return ghost_clock();
  }
  return std::time(nullptr);
}

}  // namespace

void setGhostClock(GhostClock clock) {
  std::lock_guard lock(clock_mutex);
  ghost_clock = std::move(clock);
}

std::string statusBlock(const std::string& name, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[64];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y年%m月%d日 %H:%M:%S", &local);
  std::string block = "\n        ステータス:\n        日時: ";
  block.append(stamp, length);
  block += "\n        キャラクタ: ";
  block += name;
  return block;
}

std::string Ghost::params() const {
  return statusBlock(name_, now());
}

ChatMessage Ghost::message(const std::string& prompt) const {
  return ChatMessage::user(prompt + params());
}

ChatMessage Ghost::OnBoot() const {
  return message(kDefaultOnBoot);
}
ChatMessage Ghost::OnClicked() const {
  return message(kDefaultOnClicked);
}
ChatMessage Ghost::OnInterval() const {
  return message(kDefaultOnInterval);
}
ChatMessage Ghost::OnClose() const {
  return message(kDefaultOnClose);
}

ChatMessage BuiltinGhost::Base() const {
  std::string prompt;
  try {
    prompt = readTextFile(path() + "/prompt_template.txt");
  } catch (const std::exception& e) {
    throw GhostLoadError(e.what());
  }
  return message(prompt);
}

}  // namespace ostrelle
