// Reads and creations that hold when the store lives on a network file
// system whose clients cache names and attributes (GlusterFS, NFS, CephFS).
//
// Two things go wrong there that a local file system never shows:
// - a name that another client replaced (by a rename over it) or removed
//   and made again is still bound, in this client's cache, to the old file
//   or directory, and using it fails with ESTALE; the next lookup of the
//   name finds the new one, so such calls are tried again, a few times
//   (core/stale);
// - a name or an attribute is answered from the cache with what another
//   client has since changed. A directory listing always goes to the
//   servers, so a value that a decision under a lock rests on is read
//   after a fresh listing of its directory, and held against it.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/fs.h"
#include "core/stale.h"

namespace quendral {

// How long read_file_fresh waits at most for this client to see the file
// that the directory holds now. The client caches of GlusterFS (the
// kernel's names and the client's metadata cache) keep a replaced name
// bound to the old file for about a second.
inline constexpr int kFreshWaitMs = 3000;

// Paces the attempts of a call that waits for this client to see what the
// servers hold: pauses that grow from 5 ms to 100 ms, for kFreshWaitMs in
// all.
class fresh_wait {
 public:
  fresh_wait();
  // Pauses and returns true, or returns false once the time is up.
  bool again();

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds pause_{5};
};

// Asks the file system's servers about the file at path (not what a
// symbolic link names), in one round trip that changes nothing: a client
// that still binds the name to a file they no longer hold (another client
// replaced it by a rename, or removed it) hears ESTALE from them, and the
// kernel then looks the name up anew, as for any call that meets ESTALE.
// So once it returns, this client knows the name by the file the servers
// hold now. 0 when there is such a file; -1 with errno set (ENOENT when
// there is none, ENOTSUP and the like when the file system cannot be asked
// this way).
int ask_servers(const char* path);

// As retry_stale_at, for as long as fresh_wait allows: for a read whose
// failure would stop an operation, of a file that another client may have
// just replaced by one of the same content (a manifest body pushed again).
template <class Call>
int retry_stale_wait(const char* path, Call&& call) {
  fresh_wait wait;
  int rc = retry_stale_at(path, call);
  while (rc != 0 && errno == ESTALE && wait.again()) rc = retry_stale_at(path, call);
  return rc;
}

// Reads a small file as read_file does, and only as the file that the
// servers hold under its name now: a name that another client replaced (by
// a rename over it) may still be bound here to the old file, whose old
// content a read would return without an error. The servers are asked
// first (ask_servers); a file written by another client before the caller
// took the lock that orders their writes is then read at once. Where that cannot be asked or does not
// settle it (the name is missing, or is not the file opened), the read is
// held against a listing of its directory, which comes from the servers
// and names the file by its inode number: while the file opened is
// another, the read is made again, for at most kFreshWaitMs. Then it fails
// with ESTALE: a value that a decision rests on is never taken from a file
// the directory no longer holds.
int read_file_fresh(const char* path, char* buf, std::uint64_t buf_size, std::uint64_t* out_len);

// Runs create (0, or -1 with errno set), which makes a file in dir; when
// it finds no directory there, creates dir with its parents (where mkdirs
// fails on what stands in the way) and runs it again. A
// directory that another client removed may still be known to this one, so
// mkdirs accepts it and the creation fails with ENOENT or ESTALE once more:
// the parent of dir is then refreshed before the next round, a few times.
// Once a creation has failed with ESTALE, the directories above dir may be
// stale here as well (another client removed the tree), and mkdirs fails
// with ENOENT while this client still knows them: then both go on, for as
// long as fresh_wait allows, until the client has forgotten them.
// Returns 0, or -1 with errno set; a mkdirs failure gives -1 with
// mkdirs_failed set when given. The directories made are recorded in dirs,
// when given.
template <class Create>
int create_in_dir(const char* dir, Create&& create, bool* mkdirs_failed = nullptr,
                  dir_syncs* dirs = nullptr);

template <class Create>
int create_in_dir(const char* dir, Create&& create, bool* mkdirs_failed, dir_syncs* dirs) {
  std::optional<fresh_wait> wait;
  // Whether a stale tree may still be waited out; errno is kept.
  auto wait_again = [&] {
    int saved = errno;
    bool again = wait && wait->again();
    errno = saved;
    return again;
  };
  for (int attempt = 1;; ++attempt) {
    if (create() == 0) return 0;
    if (errno == ESTALE && !wait) wait.emplace();
    bool missing = errno == ENOENT || errno == ESTALE || errno == ENOTDIR;
    if (!missing || (attempt >= kStaleAttempts && !wait_again())) return -1;
    if (attempt > 1) refresh_parent(dir);
    if (mkdirs(dir, dirs) != 0) {
      bool stale = errno == ENOENT || errno == ESTALE;
      if (stale && wait_again()) continue;
      if (mkdirs_failed != nullptr) *mkdirs_failed = true;
      return -1;
    }
  }
}

}  // namespace quendral
