// Calls that fail with ESTALE on a network file system whose clients cache
// names (GlusterFS, NFS, CephFS): a name that another client replaced or
// removed and made again is still bound, in this client's cache, to the old
// file or directory; the next lookup finds the new one, so the call is tried
// again, a few times. The file-system primitives use this themselves, so it
// includes nothing of the library; core/fresh builds on it.
#pragma once

#include <cerrno>

namespace quendral {

// Attempts of a call that fails with ESTALE, the first included.
inline constexpr int kStaleAttempts = 8;

// Runs call (which returns 0 or -1 with errno set) again while it fails
// with ESTALE, at most kStaleAttempts times in all.
template <class Call>
int retry_stale(Call&& call) {
  int rc = call();
  for (int attempt = 1; rc != 0 && errno == ESTALE && attempt < kStaleAttempts; ++attempt)
    rc = call();
  return rc;
}

// Lists dir and forgets the listing: the client refreshes the names and
// attributes it caches for the entries. Best effort. (A file-system
// primitive: defined with them in core/fs.cc.)
void refresh_entries(const char* dir);

// Refreshes the entries of the directory that holds path.
void refresh_parent(const char* path);

// Brings the attributes of path (not of what a symbolic link names) from
// the file system's server into this client, where a change of owner that
// changes nothing (lchown to -1, -1) goes to the server: a GlusterFS client
// may answer a stat with a modification time from before another client's
// touch, even after listing the directory, and the reply to the change
// refreshes its cache. A client that answers such a change itself, without
// asking its server, refreshes nothing. Nothing of the file changes but its
// ctime. 0, or -1 with errno set.
int refresh_attributes(const char* path);

// As retry_stale, for a call on path: the entries of its directory are
// refreshed before each new attempt, since a client may keep the old file
// bound to the name through several lookups.
template <class Call>
int retry_stale_at(const char* path, Call&& call) {
  int rc = call();
  for (int attempt = 1; rc != 0 && errno == ESTALE && attempt < kStaleAttempts; ++attempt) {
    refresh_parent(path);
    rc = call();
  }
  return rc;
}

}  // namespace quendral
