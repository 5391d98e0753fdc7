// The state of one garbage collection, shared by its steps: the progress
// record that the progress file shows, the counters of the result, and the
// periodic check that paces snapshots and looks for the cancel marker.
#pragma once

#include <cstdint>

#include "core/durable.h"
#include "maintenance/gc_progress.h"
#include "maintenance/gc_uploads.h"

namespace quendral {

// Snapshots are written at most once per this interval between the first
// and last snapshot of a run, whatever the number of files visited.
inline constexpr std::int64_t kSnapshotIntervalMs = 200;
// The mark and the sweep run the periodic check once per this many files.
inline constexpr int kCheckEvery = 256;

// Milliseconds of the monotonic clock.
std::int64_t monotonic_ms();
// Nanoseconds of the wall clock, which file modification times follow.
std::int64_t wall_clock_ns();

// The sweep spares a blob modified this long before the mark began, or
// later. A client pushes its manifest some time after its last blob upload
// finished (which made the blob young); the grace matches the age at which
// an upload counts as abandoned, so a client that is still pushing an image
// never loses its blobs to a collection. It also covers coarse file-system
// clocks and stat's whole seconds.
inline constexpr std::int64_t kSpareMarginNs = 900'000'000'000;

// The ages a collection runs with (reg_gc_with_ages_json).
struct gc_ages {
  std::int64_t upload_age_s = kStaleUploadSeconds;
  std::int64_t spare_ns = kSpareMarginNs;
};

// Decides when a snapshot is due: never twice within kSnapshotIntervalMs.
class snapshot_pacer {
 public:
  void written(std::int64_t now_ms) { last_ms_ = now_ms; }
  bool due(std::int64_t now_ms) const { return now_ms - last_ms_ >= kSnapshotIntervalMs; }

 private:
  std::int64_t last_ms_ = 0;
};

struct gc_run {
  explicit gc_run(bool dry, gc_ages chosen = {});

  bool dry_run;
  gc_progress progress;
  std::int64_t start_ms;
  snapshot_pacer pacer;

  int blobs_total = 0;
  int blobs_reachable = 0;
  int blobs_deleted = 0;
  std::int64_t bytes_freed = 0;
  int manifests_read = 0;
  bool cancelled = false;
  // False for a mark made outside a collection (a blob deletion): check()
  // then writes no snapshot and heeds no cancel marker, which belong to the
  // collections.
  bool published = true;
  // Wall-clock time at the start of the run, before the mark. A push that
  // the mark did not see touched its blobs after it, so the sweep spares
  // every blob modified since (less the spare window, ages.spare_ns): such a blob is neither
  // removed nor counted as reachable, and shows only in blobs_kept.
  std::int64_t mark_start_ns;
  gc_ages ages;
  // The directories that the run's removals and writes changed, synced
  // before it reports.
  dir_syncs changed;

  // Updates the elapsed time and writes a snapshot now.
  void snapshot();
  // Updates the elapsed time, writes a snapshot when one is due, and
  // records a cancel request. Returns true when the run is cancelled.
  bool check();
  // Marks the record finished (running false, phase "done") and writes the
  // last snapshot.
  void finish();
};

}  // namespace quendral
