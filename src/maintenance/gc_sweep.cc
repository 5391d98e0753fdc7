#include "maintenance/gc_sweep.h"

#include <cstdio>

#include "core/fs.h"
#include "core/paths.h"
#include "core/validate.h"

namespace quendral {

namespace {

bool is_blob_entry(const dir_entry& entry) {
  return !entry.is_dir && hex64_valid(entry.name.c_str());
}

void blob_store_dir(path_buf& dir) { root_path(dir.data, "blobs", "sha256"); }

// Visits the blobs of one prefix directory; stops when visit returns false.
template <class Visit>
void for_each_blob(const char* prefix_dir, Visit&& visit) {
  dir_listing listing;
  if (list_dir(prefix_dir, listing) != 0) return;
  for (const dir_entry& entry : listing.entries) {
    if (is_blob_entry(entry) && !visit(entry.name)) return;
  }
}

// Removes or, in a dry run, counts one unreferenced blob.
void collect_blob(gc_run& run, const char* path) {
  file_info info = stat_path(path);
  std::int64_t size = info.exists && info.size > 0 ? info.size : 0;
  if (!run.dry_run && std::remove(path) != 0) return;
  ++run.blobs_deleted;
  run.bytes_freed += size;
  run.progress.blobs_deleted = run.blobs_deleted;
  run.progress.bytes_freed = run.bytes_freed;
}

}  // namespace

int gc_count_blobs() {
  path_buf store;
  blob_store_dir(store);
  dir_listing prefixes;
  if (list_dir(store, prefixes) != 0) return 0;
  int total = 0;
  for (const dir_entry& prefix : prefixes.entries) {
    if (!prefix.is_dir) continue;
    path_buf dir;
    path_join(store, prefix.name, dir.data);
    for_each_blob(dir, [&](const std::string&) {
      ++total;
      return true;
    });
  }
  return total;
}

void gc_sweep(gc_run& run, const digest_set& marked) {
  path_buf store;
  blob_store_dir(store);
  dir_listing prefixes;
  if (list_dir(store, prefixes) != 0) return;
  for (const dir_entry& prefix : prefixes.entries) {
    if (!prefix.is_dir) continue;
    path_buf dir;
    path_join(store, prefix.name, dir.data);
    for_each_blob(dir, [&](const std::string& hex) {
      ++run.progress.blobs_scanned;
      if (marked.contains_hex(hex)) {
        ++run.blobs_reachable;
      } else {
        path_buf path;
        path_join(dir, hex, path.data);
        collect_blob(run, path);
      }
      return run.progress.blobs_scanned % kCheckEvery != 0 || !run.check();
    });
    // Succeeds only on a directory the sweep has emptied.
    if (!run.dry_run) remove_dir(dir);
    if (run.cancelled) return;
  }
}

}  // namespace quendral
