// Advisory locks that serialise the processes sharing one storage root.
//
// Operations that change a repository's manifests and tags hold its lock
// exclusively (through repo_change_lock); the mark of a garbage collection
// holds it shared while it reads that repository. Readers take no lock.
// Locks are always taken in one order: the tree locks of enclosing names
// from the outermost in, then one repository lock, then the blob claim
// lock; so they cannot deadlock.
//
// Locking is best effort: when the lock file cannot be opened (a read-only
// store, for instance) the operation goes on unlocked and fails, if it
// must, on its own writes with its own message.
#pragma once

#include <vector>

#include "core/unique_fd.h"

namespace quendral {

class repo_lock {
 public:
  enum class mode { shared, exclusive };

  // Blocks until the lock of repo_name (a validated repository name) is
  // held in the given mode, or gives up when the lock file cannot be opened.
  // With create false a missing lock file is not made and nothing is held:
  // for a reader that writes nothing (the mark of a collection), since no
  // writer can hold a lock whose file does not exist yet.
  repo_lock(const char* repo_name, mode how, bool create = true);
  ~repo_lock() = default;
  repo_lock(const repo_lock&) = delete;
  repo_lock& operator=(const repo_lock&) = delete;

  bool held() const { return static_cast<bool>(fd_); }

 private:
  unique_fd fd_;
};

// The locks that a change to one repository holds, in the order taken:
// - the tree lock of each name that encloses it (team for team/app),
//   shared, so that no deletion of an enclosing repository, which removes
//   what its directory holds beside nested repositories, runs meanwhile;
// - for the deletion of the whole repository, its own tree lock,
//   exclusively, so that no change to a repository nested in it runs
//   meanwhile;
// - its repository lock, exclusively.
class repo_change_lock {
 public:
  enum class reach { manifests, repository };

  repo_change_lock(const char* repo_name, reach what);
  repo_change_lock(const repo_change_lock&) = delete;
  repo_change_lock& operator=(const repo_change_lock&) = delete;

 private:
  std::vector<unique_fd> held_;
};

// The lock that orders claims on stored blobs against their removal by a
// collection. A push touches and looks up the blobs its manifest names
// holding it shared; the sweep holds it exclusively while it examines and
// removes one unreferenced blob. So a blob is either gone before a push
// looks for it, or the push has made it young and the sweep spares it.
// Best effort, like repo_lock.
class blob_claim_lock {
 public:
  explicit blob_claim_lock(repo_lock::mode how);
  blob_claim_lock(const blob_claim_lock&) = delete;
  blob_claim_lock& operator=(const blob_claim_lock&) = delete;

  // Lets go of the lock and takes it again, so that those waiting for it
  // get their turn.
  void yield();

 private:
  repo_lock::mode how_;
  unique_fd fd_;
};

}  // namespace quendral
