#include "maintenance/gc_progress.h"

#include <algorithm>
#include <cstring>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/paths.h"

namespace quendral {

namespace {

const char* json_bool(int flag) { return flag != 0 ? "true" : "false"; }

}  // namespace

bool gc_ensure_dir(dir_syncs* made) {
  path_buf dir;
  gc_dir(dir.data);
  if (is_directory(dir)) return true;
  // mkdirs accepts an existing entry of any kind; only a directory will do.
  return mkdirs(dir, made) == 0 && is_directory(dir);
}

void gc_progress::set_phase(std::string_view name) {
  std::size_t n = std::min(name.size(), kPhaseCapacity - 1);
  // Drop the continuation bytes of a character that the cut would split.
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(phase, name.data(), n);
  phase[n] = '\0';
}

void gc_snapshot_json(const gc_progress& r, char* buf) {
  // The phase may come from a progress file written by anyone, so it is
  // escaped; the record always fits the buffer.
  json_writer out(buf, kSnapshotCapacity);
  out.printf("{\"running\":%s,\"phase\":", json_bool(r.running))
      .str(r.phase)
      .printf(",\"blobs_scanned\":%d,\"blobs_total\":%d,\"blobs_deleted\":%d,\"bytes_freed\":%lld",
              r.blobs_scanned, r.blobs_total, r.blobs_deleted,
              static_cast<long long>(r.bytes_freed))
      .printf(",\"dry_run\":%s,\"started_unix\":%lld,\"elapsed_ms\":%lld,\"cancelled\":%s}",
              json_bool(r.dry_run), static_cast<long long>(r.started_unix),
              static_cast<long long>(r.elapsed_ms), json_bool(r.cancelled));
}

void gc_write_snapshot(const gc_progress& record) {
  char text[kSnapshotCapacity];
  gc_snapshot_json(record, text);
  gc_ensure_dir();
  path_buf path;
  gc_progress_path(path.data);
  // Replaced by a rename, so a reader in another process sees either the
  // previous snapshot or this one, never a partial file. Not synced: the
  // progress of a collection that a power cut ended is of no use.
  write_file_unsynced(path, text, std::strlen(text));
}

bool gc_cancel_requested() {
  path_buf path;
  gc_cancel_path(path.data);
  return is_regular_file(path);
}

void gc_clear_cancel() {
  path_buf path;
  gc_cancel_path(path.data);
  remove_file(path);
}

namespace {

int gc_cancel() {
  if (!require_ready()) return -1;
  if (!gc_ensure_dir()) {
    set_error(REG_ERROR_STORAGE, "cannot create gc state directory");
    return -1;
  }
  path_buf path;
  gc_cancel_path(path.data);
  // Not synced: only a collection running now looks for it, and none
  // outlives a power cut.
  if (write_file_unsynced(path, "", 0) != 0) {
    set_error(REG_ERROR_STORAGE, "cannot write gc cancel marker");
    return -1;
  }
  return 0;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT int reg_gc_cancel(void) { return api_guard(-1, gc_cancel); }
