#pragma once
// The ghost catalogue as last read, for the ghost menu: asking for it never waits for a
// user's file. A worker thread re-reads the catalogue when the ghost folders have changed
// (a cheap check of modification times, made on the worker too); a definition file that is
// slow to read, or never answers (a FIFO, a hung network share), holds up only the worker.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ghosts/ghost_catalogue.h"
#include "host/host_actions.h"

namespace ostrelle {

class CatalogueKeeper {
 public:
  // `read` reads the catalogue (slow, may throw); `stamp` tells cheaply whether the folders
  // changed (equal stamps: no change). Both run on the worker, except for the first read.
  using Read = std::function<GhostCatalogue()>;
  using Stamp = std::function<CatalogueStamp()>;

  CatalogueKeeper(Read read, Stamp stamp,
                  std::chrono::milliseconds check_every = std::chrono::seconds(3));
  // Returns at once: a worker still reading is left to end on its own.
  ~CatalogueKeeper();
  CatalogueKeeper(const CatalogueKeeper&) = delete;
  CatalogueKeeper& operator=(const CatalogueKeeper&) = delete;

  // Finds, on the worker after each read, the ghosts that do not load (slow: reads every
  // user ghost's files). Set before readNow; none by default.
  using Examine = std::function<std::vector<BrokenGhost>(const GhostCatalogue&)>;
  void setExamine(Examine examine);

  // Reads the catalogue on the calling thread (the start, before any window shows) and
  // starts the worker. Once only. Throws what the read throws.
  GhostCatalogue readNow();

  // The entries last read, at once; asks the worker to check the folders for changes.
  GhostMenuEntries entries() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ostrelle
