// Advisory locks that serialise the processes sharing one storage root.
//
// Operations that change a repository's manifests and tags hold its lock
// exclusively; the mark of a garbage collection holds it shared while it
// reads that repository. Readers take no lock. Each call holds at most one
// repository lock at a time, so locks cannot deadlock.
//
// Locking is best effort: when the lock file cannot be opened (a read-only
// store, for instance) the operation goes on unlocked and fails, if it
// must, on its own writes with its own message.
#pragma once

#include "core/unique_fd.h"

namespace quendral {

class repo_lock {
 public:
  enum class mode { shared, exclusive };

  // Blocks until the lock of repo_name (a validated repository name) is
  // held in the given mode, or gives up when the lock file cannot be opened.
  repo_lock(const char* repo_name, mode how);
  ~repo_lock() = default;
  repo_lock(const repo_lock&) = delete;
  repo_lock& operator=(const repo_lock&) = delete;

  bool held() const { return static_cast<bool>(fd_); }

 private:
  unique_fd fd_;
};

}  // namespace quendral
