// Reading the progress file back: whatever the file holds, the report is a
// progress document; members that are missing or of another type read as 0,
// false or, for the phase, "idle".
#include <yyjson.h>

#include <cstring>
#include <ctime>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/fs.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "maintenance/gc_progress.h"

namespace quendral {

namespace {

// The first member of obj named name, or NULL.
yyjson_val* member(yyjson_val* obj, const char* name) {
  return yyjson_obj_getn(obj, name, std::strlen(name));
}

bool gc_json_bool(yyjson_val* obj, const char* name) {
  return yyjson_is_true(member(obj, name));
}

// An unsigned value is taken as its 64-bit pattern; a real number reads 0.
std::int64_t gc_json_int(yyjson_val* obj, const char* name) {
  yyjson_val* v = member(obj, name);
  return yyjson_is_int(v) ? yyjson_get_sint(v) : 0;
}

// While a file without an elapsed time is running, the time since its
// start stands in for it.
std::int64_t elapsed_since(std::int64_t started_unix, std::int64_t now) {
  std::int64_t ms = 0;
  if (started_unix <= 0 || __builtin_mul_overflow(now - started_unix, 1000, &ms)) return 0;
  return ms;
}

void fill_record(yyjson_val* root, std::int64_t now, gc_progress& r) {
  r.running = gc_json_bool(root, "running");
  r.dry_run = gc_json_bool(root, "dry_run");
  r.cancelled = gc_json_bool(root, "cancelled");
  r.blobs_scanned = static_cast<int>(gc_json_int(root, "blobs_scanned"));
  r.blobs_total = static_cast<int>(gc_json_int(root, "blobs_total"));
  r.blobs_deleted = static_cast<int>(gc_json_int(root, "blobs_deleted"));
  r.bytes_freed = gc_json_int(root, "bytes_freed");
  r.started_unix = gc_json_int(root, "started_unix");
  yyjson_val* phase = member(root, "phase");
  if (yyjson_is_str(phase)) r.set_phase({yyjson_get_str(phase), yyjson_get_len(phase)});
  r.elapsed_ms = gc_json_int(root, "elapsed_ms");
  if (r.elapsed_ms <= 0) r.elapsed_ms = elapsed_since(r.started_unix, now);
  if (r.running == 0 && r.phase[0] == '\0') r.set_phase("done");
}

}  // namespace

gc_progress gc_read_progress() {
  gc_progress record;
  path_buf path;
  gc_progress_path(path.data);
  file_bytes text;
  if (read_file_alloc(path, text) != 0) return record;
  file_info info = stat_path(path);
  std::int64_t now = std::time(nullptr);
  if (!info.exists || info.mtime < 0 || now - info.mtime > kProgressFreshSeconds) return record;
  json_doc parsed = json_parse_strict(text.view());
  yyjson_val* root = yyjson_doc_get_root(parsed.get());
  if (yyjson_is_obj(root)) fill_record(root, now, record);
  return record;
}

namespace {

// Applies no initialisation check and never writes the last error: before
// the store is opened it looks below the empty root.
const char* gc_progress_json() noexcept {
  static constexpr char kIdle[] =
      "{\"running\":false,\"phase\":\"idle\",\"blobs_scanned\":0,\"blobs_total\":0,"
      "\"blobs_deleted\":0,\"bytes_freed\":0,\"dry_run\":false,\"started_unix\":0,"
      "\"elapsed_ms\":0,\"cancelled\":false}";
  try {
    gc_snapshot_json(gc_read_progress(), s_result);
  } catch (...) {
    // Only an allocation failure gets here; the report is still a document.
    std::memcpy(s_result, kIdle, sizeof kIdle);
  }
  return s_result;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT const char* reg_gc_progress_json(void) {
  return api_guard<const char*>(nullptr, gc_progress_json);
}
