/*
 * Opens the lock file, tries for an exclusive flock without blocking, and sorts the outcome into
 * held, busy or failed; take_or_report turns the last two into an error. The lock lives as long as
 * the descriptor in fd_, so the gc_lock object must outlive the work it guards.
 */
#include "maintenance/gc_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/context.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "maintenance/gc_progress.h"

namespace quendral {

gc_lock::status gc_lock::take(dir_syncs* made) {
  gc_ensure_dir(made);
  path_buf path;
  gc_lock_path(path.data);
  // flock needs no write access, so a lock file made by another user serves.
  fd_ = unique_fd(::open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd_) return store_read_only() ? status::held : status::failed;
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    // Another open description holds the lock; only a call interrupted by a signal is tried again.
    if (errno == EWOULDBLOCK) return status::busy;
    if (errno != EINTR) return status::failed;
  }
  return status::held;
}

bool gc_lock::take_or_report(dir_syncs* made) {
  switch (take(made)) {
    case status::held: return true;
    case status::busy: set_error(REG_ERROR_BUSY, "garbage collection already running"); return false;
    case status::failed: break;
  }
  path_buf path;
  gc_lock_path(path.data);
  set_error(REG_ERROR_STORAGE, "cannot lock garbage collection: %s", path.data);
  return false;
}

}  // namespace quendral
