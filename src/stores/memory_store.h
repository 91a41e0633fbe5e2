#pragma once
// Each ghost's long-term memory, one file per ghost in the application data folder:
// memory/<ghost folder name>.json, readable by the user alone and replaced in one step, so a
// write cut short leaves the old file or the new one. Never in a ghost's own folder, which
// may be read-only or shared.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_message.h"
#include "conversation/memory_text.h"

namespace ostrelle {

struct GhostMemory {
  static constexpr int kFormatVersion = 1;

  MemoryText current;
  // The memory before the last automatic update, which the user can go back to.
  std::optional<MemoryText> previous;
  // Updates are paused by the user: nothing is folded in while this holds.
  bool paused = false;
  // Fingerprints of the messages folded in (the latest few hundred), so that a message that
  // leaves the conversation after it was folded is not folded again.
  std::vector<std::string> folded;
  // Messages that left the conversation for good and wait to be folded in.
  MessageList pending;
  // Exchanges stored since the last update.
  int exchanges_since_update = 0;
  // Lines typed by the user among them: what the user says is what is worth remembering.
  int typed_since_update = 0;

  bool operator==(const GhostMemory&) const = default;
};

// The fingerprint of a message for GhostMemory::folded.
std::string messageFingerprint(const ChatMessage& message);

class MemoryStore {
 public:
  // `folder`: <application data folder>/memory, made on the first write.
  explicit MemoryStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path fileOf(const std::string& ghost_folder) const;

  struct Read {
    GhostMemory memory;
    // Why the file could not be used (it was kept aside as .bak), for the user.
    std::optional<std::string> problem;
  };
  // A missing file gives an empty memory. A file that cannot be read as a memory is moved
  // aside (<file>.bak, or .bak-2, ... when that exists) and gives an empty memory with the
  // problem. Never throws.
  Read read(const std::string& ghost_folder) const;
  // Throws std::runtime_error naming the file and the reason.
  void write(const std::string& ghost_folder, const GhostMemory& memory) const;
  // Removes the ghost's memory file (and the leftovers of writes cut short). Throws
  // std::runtime_error when it cannot.
  void forget(const std::string& ghost_folder) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace ostrelle
