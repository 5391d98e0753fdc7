// The lock that lets one garbage collection at a time run on a storage root:
// _gc/lock, held exclusively for the whole run and taken without waiting,
// so that a second collection fails at once instead of sharing the progress
// file and the cancel marker with the first. The kernel releases it when
// the process ends, however it ends, so a collection that died never holds
// back the next one. Followers and cancel requests take no lock.
#pragma once

#include "core/unique_fd.h"

namespace quendral {

class dir_syncs;

class gc_lock {
 public:
  enum class status { held, busy, failed };

  // Takes the lock, creating _gc and its lock file when they are missing.
  // On a read-only file system, where no lock file can be made and nothing
  // can be removed, the run goes on without one (status held).
  // A state directory made on the way is recorded in made.
  status take(dir_syncs* made = nullptr);

  // take, with a failure's message and kind set: "garbage collection
  // already running" when another holds it, else "cannot lock garbage
  // collection: <path>".
  bool take_or_report(dir_syncs* made = nullptr);

 private:
  unique_fd fd_;
};

}  // namespace quendral
