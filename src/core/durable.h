// Durable writes: what the store acknowledges survives a power cut or a
// kernel crash once the call that made it returns.
//
// A name is published only after what it names is on stable storage, and
// no change is acknowledged before the directory that holds it is synced:
// - a file is written under a temporary name beside its path, its data is
//   synced, and only then is it renamed over the path (staged_file);
// - every directory that gained or lost an entry (a rename, a removal, a
//   directory made) is recorded in the operation's dir_syncs and synced
//   once, at the point where the operation needs its changes so far to be
//   durable before it goes on: a tag link is renamed into place only after
//   the body it names and that body's directory are synced, and on deletion
//   a tag's removal is synced before its manifest's files go.
//
// An operation works in barriers: it stages and syncs the files of one step
// (their writes and syncs are independent of each other), publishes them,
// and flushes its dir_syncs; the next step starts after the flush. The
// files of one step may be written and synced in any order or at once.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/unique_fd.h"

namespace quendral {

// Whether writes are synced. Always true in the library; a benchmark
// linked with the internals turns it off to measure what syncing costs.
// Not exported from the shared library.
extern bool s_sync;

// The directories an operation changed, each synced once, in the order in
// which they were first recorded.
class dir_syncs {
 public:
  // dir gained or lost an entry.
  void changed(std::string_view dir);
  // The directory that holds path gained or lost it.
  void entry_changed(std::string_view path);
  // Syncs every recorded directory and forgets them. A directory that no
  // longer exists is passed over: its removal is recorded in its parent.
  // False, with errno set and failed_dir() naming it, when one could not
  // be synced.
  bool flush();
  bool empty() const { return dirs_.empty(); }
  const std::string& failed_dir() const { return failed_; }

 private:
  std::vector<std::string> dirs_;
  std::unordered_set<std::string> seen_;
  std::string failed_;
};

// flush(), setting the message "cannot sync directory <dir>" when it fails.
bool flush_or_report(dir_syncs& dirs);

// A file written whole under a temporary name in the directory of its
// path, to be renamed over the path once its data is durable. The
// temporary file is removed unless it was published.
class staged_file {
 public:
  staged_file() = default;
  ~staged_file();
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  // Writes bytes to a new temporary file beside path and, unless synced is
  // false, starts writing it back to the disk. 0, or -1 with errno set
  // (ENOENT: no such directory).
  int write(const char* path, std::string_view bytes, bool synced = true);
  // Waits until the data is on stable storage (as fdatasync).
  int sync();
  // Renames the temporary file over the path and records its directory.
  int publish(dir_syncs& dirs);
  // Renames it without recording anything: for a file never synced.
  int publish();

 private:
  void discard();

  std::string path_;
  std::string temp_;
  unique_fd fd_;
  bool published_ = false;
};

// Syncs the data of several staged files; each started its write-back when
// it was written, so the waits overlap. 0, or -1 with errno set by the
// first that failed; i is then its index.
int sync_staged(std::span<staged_file* const> files, std::size_t* failed_index = nullptr);

// Syncs an open file's data (fdatasync) or, with metadata true, its data
// and its attributes (fsync: the modification time too). Nothing is done
// while s_sync is off. 0, or -1 with errno set.
int sync_fd(int fd, bool metadata = false);

// Starts writing an open file's data back to the disk, without waiting:
// a later sync_fd then waits for less. Nothing is done while s_sync is off.
void start_writeback(int fd);

// Syncs a file or directory by path, attributes included. 0, or -1 with
// errno set.
int sync_path(const char* path);

}  // namespace quendral
