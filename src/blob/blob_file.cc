/*
 * Turns a digest into its blob's path, checks that the file is there and removes it; a step that
 * fails sets the error and returns false. resolve_blob comes first, since the other two take the
 * path it fills and do not validate the digest again.
 */
#include "blob/blob_file.h"

#include <quendral/reg_storage.h>

#include "core/context.h"
#include "core/durable.h"
#include "core/fs.h"
#include "core/validate.h"

namespace quendral {

bool resolve_blob(const char* digest, path_buf& path) {
  if (!require_ready()) return false;
  if (!digest_valid(digest)) {
    set_error(REG_ERROR_INVALID, "invalid digest");
    return false;
  }
  blob_path_for_digest(digest, path.data);
  return true;
}

bool require_blob_file(const char* digest, const path_buf& path) {
  if (is_regular_file(path)) return true;
  set_error(REG_ERROR_NOT_FOUND, "blob not found: %s", digest);
  return false;
}

bool remove_blob_file(const char* digest, const path_buf& path, dir_syncs& dirs) {
  if (remove_file(path, dirs) != 0) {
    set_error(REG_ERROR_STORAGE, "remove failed");
    return false;
  }
  // A failure to remove the prefix directory only means that other blobs
  // share it.
  path_buf prefix;
  // The directory can go only once it is empty, hence after the blob.
  blob_prefix_dir(digest, prefix.data);
  remove_dir(prefix, dirs);
  return true;
}

}  // namespace quendral
