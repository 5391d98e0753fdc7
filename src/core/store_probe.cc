// The store probe behind a server's readiness check: the tree is there, and
// a small file can be written, synced and removed in its state directory.
#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

namespace {

bool tree_present() {
  path_buf dirs[3];
  blob_store_dir(dirs[0].data);
  repositories_dir(dirs[1].data);
  uploads_dir(dirs[2].data);
  for (const path_buf& dir : dirs) {
    if (!is_directory(dir)) {
      set_error(REG_ERROR_STORAGE, "store not reachable: %s", dir.data);
      return false;
    }
  }
  return true;
}

int probe_store(bool writable) {
  if (!require_ready()) return -1;
  if (!tree_present()) return -1;
  if (!writable) return 0;
  path_buf dir;
  gc_dir(dir.data);
  path_buf scratch;
  gc_probe_path(scratch.data);
  static constexpr char kText[] = "probe\n";
  if ((!is_directory(dir) && mkdirs(dir) != 0) || write_file(scratch, kText, sizeof kText - 1) != 0) {
    set_error(REG_ERROR_STORAGE, "store not writable: %s", dir.data);
    return -1;
  }
  if (remove_file(scratch) != 0) {
    set_error(REG_ERROR_STORAGE, "store not writable: %s", scratch.data);
    return -1;
  }
  return 0;
}

}  // namespace

}  // namespace quendral

using namespace quendral;

REG_EXPORT int reg_storage_probe(int writable) {
  return api_guard<int>(-1, [&] { return probe_store(writable != 0); });
}
