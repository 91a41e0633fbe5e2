#pragma once
// What the window 「思い出」 may ask about the current ghost's memory. Main thread.

#include <optional>
#include <string>

#include "conversation/memory_text.h"

namespace ostrelle {

struct MemoryState {
  std::string ghost_folder;  // names the ghost to the actions below
  std::string ghost_name;
  MemoryText memory;
  bool can_undo = false;  // an automatic update can be taken back
  bool paused = false;    // updates of this ghost are paused
  bool enabled = false;   // the setting 「思い出を残す」
  bool updating = false;  // an update request is under way
};

class MemoryActions {
 public:
  virtual ~MemoryActions() = default;
  virtual MemoryState memoryState() = 0;
  // Each acts on the memory of `ghost_folder` (as memoryState named it), refused when that
  // is no longer the current ghost, so a window opened before a switch never writes into
  // another ghost's memory. Each returns what to tell the user (Japanese) when it failed,
  // nothing when it worked. An edit over the memory's token budget is refused. Each takes
  // effect at the next request and drops an update still under way.
  virtual std::optional<std::string> saveMemory(const std::string& ghost_folder,
                                                const MemoryText& memory) = 0;
  virtual std::optional<std::string> undoMemoryUpdate(const std::string& ghost_folder) = 0;
  virtual std::optional<std::string> pauseMemory(const std::string& ghost_folder, bool paused) = 0;
  virtual std::optional<std::string> forgetMemory(const std::string& ghost_folder) = 0;
};

}  // namespace ostrelle
