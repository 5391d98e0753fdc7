#include "maintenance/gc_sweep.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>

#include "blob/claims.h"
#include "core/blob_walk.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "core/stale.h"

namespace quendral {

bool gc_spared(const gc_run& run, const file_info& info) {
  return info.exists &&
         static_cast<std::int64_t>(info.mtime) * 1000000000 >= run.mark_start_ns - run.ages.spare_ns;
}

namespace {

// What a removal decides on: the file as the file system's server holds
// it. A push on another client of a network file system claims a blob by
// touching it, and this client may still hold the time from before. A dry
// run removes nothing and takes the cached attributes.
file_info stat_to_decide(const gc_run& run, const char* path) {
  if (!run.dry_run) refresh_attributes(path);
  return stat_path(path);
}

// The claim files of the store as last listed. A claim file is made only
// under the claim lock, so a listing taken once the sweep holds that lock
// names every claim there is until the lock is let go. A name the listing
// lacks costs no lookup, and on a network file system a lookup of a missing
// name is a round trip to the server each time.
class claim_files {
 public:
  void list() {
    path_buf dir;
    blob_claims_dir(dir.data);
    dir_listing listing;
    names_.clear();
    if (list_dir(dir, listing) == 0) {
      all_ = false;
      for (dir_entry& entry : listing.entries)
        if (!entry.is_dir) names_.insert(std::move(entry.name));
    } else {
      all_ = errno != ENOENT;
    }
    listed_ = true;
  }

  // A blob is claimed by a claim file made or refreshed since the mark
  // began, or by one that cannot be examined: only a claim that is not
  // there claims nothing.
  bool claimed(const gc_run& run, const std::string& hex) {
    if (!listed_) list();
    if (all_) return true;
    if (!names_.contains(hex)) return false;
    path_buf path;
    blob_claim_path(hex, path.data);
    file_info claim = stat_to_decide(run, path.data);
    return (!claim.exists && claim.error != ENOENT) || gc_spared(run, claim);
  }

 private:
  std::unordered_set<std::string> names_;
  bool listed_ = false;
  bool all_ = false;  // the claims could not be listed: each blob is claimed
};

// Waiting pushes get their turn after at most this many removals.
constexpr int kRemovalsPerClaim = 64;

// The claim lock that the removals of one prefix directory hold, so that no
// push claims a blob between its stat and its removal. Taken at the first
// removal, let go for a moment every kRemovalsPerClaim removals, released
// with the directory. Each time it is taken, the claim files are listed
// again, since pushes that held the lock meanwhile may have made some, and
// so is the directory, which refreshes what a client of a network file
// system caches of its entries (their attributes too, where listings carry
// them). A dry run takes no lock and lists the claim files once per
// directory.
class sweep_claim {
 public:
  explicit sweep_claim(const char* dir) : dir_(dir) {}

  // False when the lock cannot be had: nothing is then removed.
  bool before_removal() {
    if (!lock_) {
      lock_.emplace(repo_lock::mode::exclusive);
      refresh();
    } else if (++removals_ % kRemovalsPerClaim == 0) {
      lock_->yield();
      refresh();
    }
    return lock_->held();
  }

  bool claimed(const gc_run& run, const std::string& hex) { return claims_.claimed(run, hex); }

 private:
  void refresh() {
    refresh_entries(dir_);
    claims_.list();
  }

  const char* dir_;
  std::optional<blob_claim_lock> lock_;
  int removals_ = 0;
  claim_files claims_;
};

// Removes or, in a dry run, counts one unreferenced blob.
void collect_blob(gc_run& run, const char* path, const std::string& hex, sweep_claim& claim) {
  if (!run.dry_run && !claim.before_removal()) return;
  file_info info = stat_to_decide(run, path);
  if (gc_spared(run, info) || claim.claimed(run, hex)) return;
  std::int64_t size = info.exists && info.size > 0 ? info.size : 0;
  if (!run.dry_run) {
    if (std::remove(path) != 0) return;
    run.changed.entry_changed(path);
  }
  ++run.blobs_deleted;
  run.bytes_freed += size;
  run.progress.blobs_deleted = run.blobs_deleted;
  run.progress.bytes_freed = run.bytes_freed;
}

}  // namespace

int gc_count_blobs() {
  int total = 0;
  for_each_blob_prefix([&](const char* dir) {
    for_each_blob_file(dir, [&](const std::string& name, const char*) {
      if (is_blob_file_name(name)) ++total;
      return true;
    });
    return true;
  });
  return total;
}

void gc_sweep(gc_run& run, const digest_set& marked) {
  for_each_blob_prefix([&](const char* dir) {
    sweep_claim claim(dir);
    bool listed = for_each_blob_file(dir, [&](const std::string& hex, const char* path) {
      if (!is_blob_file_name(hex)) return true;
      ++run.progress.blobs_scanned;
      if (marked.contains_hex(hex)) {
        ++run.blobs_reachable;
      } else {
        collect_blob(run, path, hex, claim);
      }
      return run.progress.blobs_scanned % kCheckEvery != 0 || !run.check();
    });
    // Succeeds only on a directory the sweep has emptied; one it could not
    // list is left alone.
    if (!run.dry_run && listed) remove_dir(dir, run.changed);
    return !run.cancelled;
  });
}

}  // namespace quendral
