#include "blob/claims.h"

#include <cerrno>

#include "core/digest_text.h"
#include "core/durable.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "core/stale.h"
#include "core/validate.h"

namespace quendral {

namespace {

// Makes the claim file's modification time now: a touch of the file, or a
// new file when there is none or it belongs to someone who will not let it
// be touched.
bool refresh_claim_file(std::string_view hex, dir_syncs* durable) {
  path_buf path;
  blob_claim_path(hex, path.data);
  bool made = false;
  if (touch_path(path) != 0) {
    if (errno == ENOENT) {
      path_buf dir;
      blob_claims_dir(dir.data);
      mkdirs(dir, durable);
    } else {
      remove_file(path);
    }
    made = create_exclusive(path) == 0;
    if (!made && (errno != EEXIST || touch_path(path) != 0)) return false;
  }
  if (durable == nullptr) return true;
  if (made) durable->entry_changed(path.data);
  return sync_path(path) == 0;
}

// ESTALE: another client of a network file system removed it.
bool gone_error(int error) { return error == ENOENT || error == ESTALE; }

}  // namespace

claim_result claim_blob(const char* digest, dir_syncs* durable) {
  path_buf blob;
  blob_path_for_digest(digest, blob.data);
  if (touch_path(blob) == 0) {
    if (durable == nullptr || sync_path(blob) == 0) return claim_result::claimed;
    return claim_result::failed;
  }
  if (gone_error(errno)) return claim_result::gone;
  // Nothing can be removed from a read-only store either.
  if (errno == EROFS) return claim_result::claimed;
  // The touch was refused (the blob belongs to another user) by this
  // client alone: a client of a network file system checks the permission
  // against the attributes it caches, and still has them for a blob that
  // another client has removed since. The servers answer for the blob as
  // it is now; while the claim lock is held, a blob they still hold stays.
  if (refresh_attributes(blob) != 0 && gone_error(errno)) return claim_result::gone;
  return refresh_claim_file(digest_hex(digest), durable)
             ? claim_result::claimed
             : claim_result::failed;
}

void prune_claims(std::int64_t before_ns, dir_syncs& dirs) {
  path_buf dir;
  blob_claims_dir(dir.data);
  dir_listing listing;
  if (list_dir(dir, listing) != 0 || listing.entries.empty()) return;
  // A claim refreshed between its stat and its removal would be lost.
  blob_claim_lock claim(repo_lock::mode::exclusive);
  if (!claim.held()) return;
  for (const dir_entry& entry : listing.entries) {
    if (entry.is_dir || !is_blob_file_name(entry.name)) continue;
    path_buf path;
    path_join(dir, entry.name, path.data);
    // A claim refreshed on another client of a network file system may
    // still show this client its former time.
    refresh_attributes(path);
    file_info info = stat_path(path);
    if (info.is_reg && static_cast<std::int64_t>(info.mtime) * 1000000000 < before_ns)
      remove_file(path, dirs);
  }
}

}  // namespace quendral
