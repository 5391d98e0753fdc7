// The progress record of a garbage collection and the two files through which
// other callers, in this process or another one opening the same root,
// follow and stop a collection: _gc/progress.json, rewritten whole from the
// record while a collection runs, and _gc/cancel, an empty marker whose
// presence asks the running collection to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quendral {

class dir_syncs;

inline constexpr std::size_t kPhaseCapacity = 16;
inline constexpr std::size_t kSnapshotCapacity = 512;
// A progress file last written longer ago than this is reported as idle.
inline constexpr std::int64_t kProgressFreshSeconds = 600;

struct gc_progress {
  int running = 0;
  char phase[kPhaseCapacity] = "idle";
  int blobs_scanned = 0;
  int blobs_total = 0;
  int blobs_deleted = 0;
  std::int64_t bytes_freed = 0;
  int dry_run = 0;
  std::int64_t started_unix = 0;
  std::int64_t elapsed_ms = 0;
  int cancelled = 0;

  // Copies at most 15 bytes of name, never cutting a UTF-8 sequence.
  void set_phase(std::string_view name);
};

// Creates _gc when it is missing (recorded in made, when given); true when
// it is a directory afterwards.
bool gc_ensure_dir(dir_syncs* made = nullptr);

// Formats the progress document into buf (kSnapshotCapacity bytes).
void gc_snapshot_json(const gc_progress& record, char* buf);
// Replaces the progress file with the document of record, creating _gc when
// it is missing. Failures are ignored: a collection never stops because its
// progress cannot be written.
void gc_write_snapshot(const gc_progress& record);
// The progress recorded in the file, or the idle record when the file is
// missing, unreadable, older than kProgressFreshSeconds or not a JSON object.
gc_progress gc_read_progress();

// The cancel marker exists as a regular file.
bool gc_cancel_requested();
// Removes the cancel marker when it is there.
void gc_clear_cancel();

}  // namespace quendral
