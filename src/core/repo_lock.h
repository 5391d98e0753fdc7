// Advisory locks that serialise the processes sharing one storage root.
//
// Operations that change a repository's manifests and tags hold its lock
// exclusively (through repo_change_lock); the mark of a garbage collection
// holds it shared while it reads that repository. Readers take no lock.
// Locks are always taken in one order: the tree locks of enclosing names
// in the order of their lock files, then one repository lock, then the
// blob claim lock; so they cannot deadlock.
//
// The lock files are a fixed set below root/_locks: each repository name
// maps to one of kRepoLockFiles files and each enclosing name to one of
// kTreeLockFiles, by the SHA-256 of the name. Names that share a file only
// wait for each other now and then; in exchange no lock file is ever made
// per name (so none is left behind by a push that fails or a repository
// that is deleted) and a change holds at most kTreeLockFiles + 1
// descriptors, however deep its name.
//
// A lock that cannot be taken is never skipped: the operation fails with
// its message. The one exception is a store on a read-only file system,
// where no lock file can be made and nothing can change.
#pragma once

#include <string_view>
#include <vector>

#include "core/unique_fd.h"

namespace quendral {

inline constexpr int kRepoLockFiles = 64;
inline constexpr int kTreeLockFiles = 16;

// The lock file of a repository name and of the tree below an enclosing
// name (its key is the name and a "/").
void repo_lock_file(std::string_view repo_name, char* out_path);
void tree_lock_file(std::string_view name, char* out_path);

// Removes the lock files of the former layout, one per name and named by
// its SHA-256, which no lock uses any more. Failures are ignored.
void prune_former_lock_files();

// True when the storage root lies on a read-only file system.
bool store_read_only();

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
  // True when the lock could not be taken though its file may exist (not
  // the missing file that create false allows): the reader must not go on.
  bool failed() const { return failed_; }

 private:
  unique_fd fd_;
  bool failed_ = false;
};

// The locks that a change to one repository holds:
// - the tree lock of each name that encloses it (team for team/app),
//   shared, so that no deletion of an enclosing repository, which removes
//   what its directory holds beside nested repositories, runs meanwhile;
// - for the deletion of the whole repository, its own tree lock,
//   exclusively, so that no change to a repository nested in it runs
//   meanwhile;
// - its repository lock, exclusively.
// Tree locks that fall in one file are taken once, in the stronger mode.
class repo_change_lock {
 public:
  enum class reach { manifests, repository };

  repo_change_lock(const char* repo_name, reach what);
  repo_change_lock(const repo_change_lock&) = delete;
  repo_change_lock& operator=(const repo_change_lock&) = delete;

  // False when a lock could not be taken; the change must not go on.
  bool held() const { return held_all_; }
  // held(), setting the message "cannot lock repository <name>" when not.
  bool require_held(const char* repo_name) const;

 private:
  std::vector<unique_fd> held_;
  bool held_all_ = true;
};

// The lock that orders claims on stored blobs against their removal by a
// collection. A push looks up and claims the blobs its manifest names
// holding it shared; the sweep holds it exclusively while it examines and
// removes one unreferenced blob. So a blob is either gone before a push
// looks for it, or the push has claimed it and the sweep spares it.
class blob_claim_lock {
 public:
  explicit blob_claim_lock(repo_lock::mode how);
  blob_claim_lock(const blob_claim_lock&) = delete;
  blob_claim_lock& operator=(const blob_claim_lock&) = delete;

  bool held() const { return held_; }
  // Lets go of the lock and takes it again, so that those waiting for it
  // get their turn.
  void yield();

 private:
  repo_lock::mode how_;
  unique_fd fd_;
  bool held_ = false;
};

}  // namespace quendral
