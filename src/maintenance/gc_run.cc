/*
 * Times one collection and keeps its progress file current. Construction fills the record but
 * writes nothing; snapshot() and finish() write at once, while check() writes only when the pacer
 * allows, yet looks for the cancel marker on every call of a published run.
 */
#include "maintenance/gc_run.h"

#include <ctime>

namespace quendral {

std::int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t wall_clock_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

gc_run::gc_run(bool dry, gc_ages chosen)
    : dry_run(dry), start_ms(monotonic_ms()), mark_start_ns(wall_clock_ns()), ages(chosen) {
  progress.running = 1;
  progress.set_phase("walking");
  progress.dry_run = dry ? 1 : 0;
  progress.started_unix = static_cast<std::int64_t>(std::time(nullptr));
}

void gc_run::snapshot() {
  std::int64_t now = monotonic_ms();
  progress.elapsed_ms = now - start_ms;
  gc_write_snapshot(progress);
  pacer.written(now);
}

bool gc_run::check() {
  if (!published) return false;
  std::int64_t now = monotonic_ms();
  progress.elapsed_ms = now - start_ms;
  if (pacer.due(now)) {
    gc_write_snapshot(progress);
    pacer.written(now);
  }
  // The flag is only set here, never cleared, so a request stays in force even after the marker is
  // removed.
  if (gc_cancel_requested()) cancelled = true;
  return cancelled;
}

void gc_run::finish() {
  progress.running = 0;
  progress.set_phase("done");
  progress.cancelled = cancelled ? 1 : 0;
  progress.blobs_total = blobs_total;
  progress.blobs_deleted = blobs_deleted;
  progress.bytes_freed = bytes_freed;
  snapshot();
}

}  // namespace quendral
