#include "maintenance/gc.h"

#include <cstdio>
#include <ctime>

#include <quendral/reg_storage.h>

#include "blob/claims.h"
#include "core/api_guard.h"
#include "core/context.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "maintenance/gc_lock.h"
#include "maintenance/gc_mark.h"
#include "maintenance/gc_run.h"
#include "maintenance/gc_sweep.h"
#include "maintenance/gc_uploads.h"

namespace quendral {

namespace {

// Ends the progress record of a run however the run ends (an allocation
// failure included), and removes the cancel marker, so that the progress
// file never keeps showing a collection that is over.
class run_closer {
 public:
  explicit run_closer(gc_run& run) : run_(run) {}
  ~run_closer() {
    run_.finish();
    gc_clear_cancel();
  }
  run_closer(const run_closer&) = delete;
  run_closer& operator=(const run_closer&) = delete;

 private:
  gc_run& run_;
};

}  // namespace

void report_mark_failure(const mark_outcome& m) {
  using status = mark_outcome::status;
  const char* repo = m.repository.c_str();
  const char* hex = m.hex.c_str();
  switch (m.result) {
    case status::unwalkable:
      set_error(REG_ERROR_STORAGE, "cannot list repositories below %s", repo);
      break;
    case status::unlocked:
      set_error(REG_ERROR_STORAGE, "cannot lock repository %s", repo);
      break;
    case status::unlistable:
      set_error(REG_ERROR_STORAGE, "cannot list manifests of repository %s", repo);
      break;
    case status::unreadable:
      set_error(REG_ERROR_STORAGE, "cannot read manifest %s@sha256:%s", repo, hex);
      break;
    case status::too_large:
      set_error(REG_ERROR_TOO_LARGE, "manifest too large to read: %s@sha256:%s", repo, hex);
      break;
    case status::out_of_memory:
      set_error(REG_ERROR_NO_MEMORY, "out of memory");
      break;
    case status::complete:
    case status::cancelled: break;
  }
}

namespace {

// "<UTC time> <bytes freed> <blobs deleted>\n" in _gc/last_run.
void write_last_run(gc_run& run) {
  path_buf dir;
  gc_dir(dir.data);
  if (!is_directory(dir)) mkdirs(dir, &run.changed);
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  char when[40];
  if (gmtime_r(&now, &utc) == nullptr || std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
    return;
  char line[128];
  int n = std::snprintf(line, sizeof line, "%s %lld %d\n", when,
                        static_cast<long long>(run.bytes_freed), run.blobs_deleted);
  path_buf path;
  gc_last_run_path(path.data);
  write_file(path, line, static_cast<std::uint64_t>(n), run.changed);
}

const char* json_bool(bool flag) { return flag ? "true" : "false"; }

const char* write_result(const gc_run& run, const stale_uploads& stale) {
  json_writer out;
  out.printf("{\"dry_run\":%s,\"blobs_total\":%d,\"blobs_reachable\":%d,\"blobs_deleted\":%d,"
             "\"bytes_freed\":%lld,\"blobs_kept\":%d,\"stale_uploads\":%d,"
             "\"stale_upload_bytes\":%lld,\"cancelled\":%s,\"elapsed_ms\":%lld}",
             json_bool(run.dry_run), run.blobs_total, run.blobs_reachable, run.blobs_deleted,
             static_cast<long long>(run.bytes_freed), run.blobs_total - run.blobs_deleted,
             stale.count, static_cast<long long>(stale.bytes), json_bool(run.cancelled),
             static_cast<long long>(run.progress.elapsed_ms));
  return s_result;
}

// Counts, marks and sweeps. False when the mark failed, with the message
// set; nothing has then been swept.
bool mark_and_sweep(gc_run& run, digest_set& marked) {
  run.blobs_total = run.progress.blobs_total = gc_count_blobs();
  run.snapshot();
  mark_outcome mark = gc_mark(run, marked);
  run.progress.set_phase("deleting");
  if (mark.result == mark_outcome::status::cancelled) return true;
  if (mark.result != mark_outcome::status::complete) {
    report_mark_failure(mark);
    return false;
  }
  if (gc_cancel_requested()) {
    run.cancelled = true;
    return true;
  }
  gc_sweep(run, marked);
  return true;
}

}  // namespace

const char* gc_collect(bool dry_run, digest_set& marked, bool during_uploads, gc_ages ages) {
  if (!require_ready()) return nullptr;
  dir_syncs uploads;
  stale_uploads stale = clean_stale_uploads(dry_run, uploads, ages.upload_age_s);
  if (!flush_or_report(uploads)) return nullptr;
  // The sweep spares every blob that an upload finishing now stores or
  // names, so the refusal is a choice of the caller's, not a need.
  if (!during_uploads && uploads_in_progress(ages.upload_age_s)) {
    set_error(REG_ERROR_BUSY, "uploads in progress");
    return nullptr;
  }
  // Held until the run is over; the progress file and the cancel marker
  // belong to the one collection that holds it.
  gc_lock exclusive;
  dir_syncs made;
  if (!exclusive.take_or_report(&made)) return nullptr;
  // A request left from earlier must not stop this run.
  gc_clear_cancel();
  gc_run run(dry_run, ages);
  run.snapshot();
  bool swept;
  {
    run_closer closer(run);
    swept = mark_and_sweep(run, marked);
  }
  if (!swept) return nullptr;
  if (!dry_run) {
    // Claims older than this spare nothing in this run or any later one.
    prune_claims(run.mark_start_ns - run.ages.spare_ns, run.changed);
    prune_former_lock_files();
    write_last_run(run);
  }
  // The removals and the last-run record are durable before they are
  // reported.
  if (!dry_run && (!flush_or_report(made) || !flush_or_report(run.changed))) return nullptr;
  const char* result = write_result(run, stale);
  clear_error();
  return result;
}

namespace {

const char* gc_json(bool dry_run, bool during_uploads) {
  digest_set marked;
  return gc_collect(dry_run, marked, during_uploads);
}

// Refuses an age outside [floor, REG_GC_AGE_MAX] with its message.
bool age_allowed(const char* what, std::int64_t seconds, std::int64_t floor) {
  if (seconds < floor) {
    set_error(REG_ERROR_INVALID, "%s must be at least %lld seconds", what, static_cast<long long>(floor));
    return false;
  }
  if (seconds > REG_GC_AGE_MAX) {
    set_error(REG_ERROR_INVALID, "%s must be at most %lld seconds", what, static_cast<long long>(REG_GC_AGE_MAX));
    return false;
  }
  return true;
}

const char* gc_with_ages_json(bool dry_run, unsigned options, std::int64_t upload_age_s,
                              std::int64_t spare_s) {
  if (!require_ready()) return nullptr;
  if (!age_allowed("upload age", upload_age_s, REG_GC_UPLOAD_AGE_MIN) ||
      !age_allowed("spare window", spare_s, REG_GC_SPARE_MIN))
    return nullptr;
  // A collection beside open uploads can meet a push half done, whose first
  // blobs were stored long before its manifest comes: only the default
  // window spares them.
  bool during_uploads = (options & REG_GC_DURING_UPLOADS) != 0;
  if (during_uploads && spare_s < REG_GC_SPARE_DEFAULT) {
    set_error(REG_ERROR_INVALID,
              "a spare window below %d seconds needs a collection that stops at uploads in "
              "progress", REG_GC_SPARE_DEFAULT);
    return nullptr;
  }
  digest_set marked;
  return gc_collect(dry_run, marked, during_uploads, gc_ages{upload_age_s, spare_s * 1000000000});
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT const char* reg_gc_json(int dry_run) {
  return api_guard<const char*>(nullptr, [&] { return gc_json(dry_run != 0, false); });
}

REG_EXPORT const char* reg_gc_json_opts(int dry_run, unsigned options) {
  return api_guard<const char*>(nullptr, [&] {
    return gc_json(dry_run != 0, (options & REG_GC_DURING_UPLOADS) != 0);
  });
}

REG_EXPORT const char* reg_gc_with_ages_json(int dry_run, unsigned options,
                                             int64_t upload_age_seconds, int64_t spare_seconds) {
  return api_guard<const char*>(nullptr, [&] {
    return gc_with_ages_json(dry_run != 0, options, upload_age_seconds, spare_seconds);
  });
}
