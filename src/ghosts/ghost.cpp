/*
 * Composes the messages a ghost sends for its events: a prompt with a status block of date and
 * name appended. Each event goes through message(), which asks params() for a block stamped by
 * now(), either the replacement clock or the system's. findStatusBlock() is the way back from text
 * to position and moment, so its heading, date label and date format must stay equal to those
 * statusBlock() writes.
 */
#include "ghosts/ghost.h"

#include <time.h>

#include <ctime>
#include <mutex>

#include "files/text_file.h"

namespace ostrelle {
namespace {

std::mutex clock_mutex;
GhostClock ghost_clock;  // empty: the system clock

std::time_t now() {
  {
    // The replacement clock runs with the mutex held, so it must not call setGhostClock() itself.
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

std::optional<StatusBlockFound> findStatusBlock(std::string_view text) {
  constexpr std::string_view kHeading = "ステータス:";
  constexpr std::string_view kDate = "日時: ";
  const std::size_t heading = text.find(kHeading);
  if (heading == std::string_view::npos) return std::nullopt;
  StatusBlockFound found;
  found.offset = heading;
  // Steps back over the line break and indent, so cutting at the offset leaves the bare prompt:
  // "Hi\n        ステータス:" gives offset 2. Blanks that end the prompt itself are taken in as well.
  while (found.offset > 0 && (text[found.offset - 1] == ' ' || text[found.offset - 1] == '\n'))
    --found.offset;
  const std::size_t date = text.find(kDate, heading);
  if (date != std::string_view::npos) {
    const std::size_t end = text.find('\n', date);
    const std::string stamp(text.substr(date + kDate.size(), end == std::string_view::npos
                                                                 ? std::string_view::npos
                                                                 : end - date - kDate.size()));
    std::tm local{};
    // Lets mktime() work out whether summer time applied at that date.
    local.tm_isdst = -1;
    const char* rest = strptime(stamp.c_str(), "%Y年%m月%d日 %H:%M:%S", &local);
    // The stamp must be used up to its end; with anything left over the block is still reported,
    // but without a moment.
    if (rest && *rest == '\0') {
      const std::time_t when = std::mktime(&local);
      if (when != static_cast<std::time_t>(-1)) found.when = when;
    }
  }
  return found;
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
    // Turns a read failure into the one error type that Base() promises.
    throw GhostLoadError(e.what());
  }
  return message(prompt);
}

}  // namespace ostrelle
