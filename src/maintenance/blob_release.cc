// Deleting one blob without breaking an image: the blob goes only when no
// manifest of the store names it, decided as a collection decides, under
// the collection lock, with a full mark of the store, and with the blob
// claim lock held from the last look at the blob to its removal.
#include <quendral/reg_storage.h>

#include "blob/blob_file.h"
#include "blob/claims.h"
#include "core/api_guard.h"
#include "core/context.h"
#include "core/digest_text.h"
#include "core/durable.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "core/stale.h"
#include "core/validate.h"
#include "maintenance/gc.h"
#include "maintenance/gc_lock.h"
#include "maintenance/gc_mark.h"
#include "maintenance/gc_sweep.h"

namespace quendral {

namespace {

// Whether a push may be about to name the blob: the blob file or its claim
// file was changed since shortly before the mark began.
bool recently_claimed(const gc_run& run, const char* blob, std::string_view hex) {
  refresh_attributes(blob);
  if (gc_spared(run, stat_path(blob))) return true;
  path_buf claim;
  blob_claim_path(hex, claim.data);
  refresh_attributes(claim);
  file_info info = stat_path(claim);
  return (!info.exists && info.error != ENOENT) || gc_spared(run, info);
}

int delete_unreferenced(const char* digest) {
  if (digest == nullptr) {
    set_error(REG_ERROR_INVALID, "digest is NULL");
    return -1;
  }
  path_buf blob;
  if (!resolve_blob(digest, blob) || !require_blob_file(digest, blob)) return -1;
  gc_lock collection;
  dir_syncs dirs;
  if (!collection.take_or_report(&dirs)) return -1;
  gc_run run(true);
  run.published = false;
  digest_set marked;
  mark_outcome mark = gc_mark(run, marked);
  if (mark.result != mark_outcome::status::complete) {
    report_mark_failure(mark);
    return -1;
  }
  std::string_view hex = digest_hex(digest);
  if (marked.contains_hex(hex)) {
    set_error(REG_ERROR_DENIED, "blob in use: %s is named by a stored manifest", digest);
    return -1;
  }
  blob_claim_lock claim(repo_lock::mode::exclusive);
  if (!claim.held()) {
    set_error(REG_ERROR_BUSY, "cannot lock the blob claims");
    return -1;
  }
  if (!require_blob_file(digest, blob)) return -1;
  if (recently_claimed(run, blob.data, hex)) {
    set_error(REG_ERROR_BUSY, "blob in use: %s was stored or named by a push in the last 15 minutes", digest);
    return -1;
  }
  if (!remove_blob_file(digest, blob, dirs)) return -1;
  return flush_or_report(dirs) ? 0 : -1;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT int reg_blob_delete_unreferenced(const char* digest) {
  return api_guard(-1, [&] { return delete_unreferenced(digest); });
}
