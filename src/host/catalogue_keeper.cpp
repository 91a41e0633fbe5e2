#include "host/catalogue_keeper.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ostrelle {

// Shared with the worker, which may outlive the keeper while a read hangs.
struct CatalogueKeeper::State {
  Read read;
  Stamp stamp;
  Examine examine;
  std::chrono::milliseconds check_every;

  std::mutex mutex;
  std::condition_variable wake;
  GhostMenuEntries entries;      // guarded by mutex
  CatalogueStamp last_stamp;     // the worker's alone after the start
  bool check_requested = false;  // guarded by mutex
  bool stop = false;             // guarded by mutex
  bool worker_started = false;   // guarded by mutex

  // One check: a read when the folders changed since the last one.
  // `again`: read even when nothing changed (the worker's first check examines the ghosts).
  void check(bool again = false) {
    CatalogueStamp now;
    GhostCatalogue ghosts;
    try {
      now = stamp();
      if (now == last_stamp && !again) return;
      ghosts = read();
    } catch (const std::exception& e) {
      std::lock_guard lock(mutex);
      if (entries.problem != e.what())
        std::cerr << "ostrelle: the ghost list cannot be read: " << e.what() << '\n';
      entries.problem = e.what();
      return;  // the stamp stays: the next check tries again
    }
    last_stamp = std::move(now);
    {
      std::lock_guard lock(mutex);
      entries.ghosts = ghosts;
      entries.problem.reset();
    }
    // The list is at hand before the ghosts are examined, which reads every one of them.
    if (!examine) return;
    std::vector<BrokenGhost> broken;
    try {
      broken = examine(ghosts);
    } catch (const std::exception& e) {
      std::cerr << "ostrelle: the ghosts cannot be checked: " << e.what() << '\n';
      return;
    }
    std::lock_guard lock(mutex);
    entries.broken = std::move(broken);
  }

  static void run(std::shared_ptr<State> self) {
    if (self->examine) self->check(true);
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->wake.wait_for(lock, self->check_every,
                          [&] { return self->stop || self->check_requested; });
      if (self->stop) return;
      self->check_requested = false;
      lock.unlock();
      self->check();
      lock.lock();
    }
  }
};

CatalogueKeeper::CatalogueKeeper(Read read, Stamp stamp, std::chrono::milliseconds check_every)
    : state_(std::make_shared<State>()) {
  state_->read = std::move(read);
  state_->stamp = std::move(stamp);
  state_->check_every = check_every;
}

CatalogueKeeper::~CatalogueKeeper() {
  std::lock_guard lock(state_->mutex);
  state_->stop = true;
  state_->wake.notify_all();
}

void CatalogueKeeper::setExamine(Examine examine) {
  state_->examine = std::move(examine);
}

GhostCatalogue CatalogueKeeper::readNow() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->worker_started) throw std::logic_error("the ghost catalogue was read at start");
  }
  CatalogueStamp stamp = state_->stamp();
  GhostCatalogue catalogue = state_->read();
  state_->last_stamp = std::move(stamp);
  std::lock_guard lock(state_->mutex);
  state_->entries = {catalogue, std::nullopt, {}};
  state_->worker_started = true;
  std::thread(&State::run, state_).detach();
  return catalogue;
}

GhostMenuEntries CatalogueKeeper::entries() const {
  std::lock_guard lock(state_->mutex);
  state_->check_requested = true;
  state_->wake.notify_all();
  return state_->entries;
}

}  // namespace ostrelle
