// Blob queries and deletion: each answer comes from one stat of the blob
// file blobs/sha256/<p>/<hex>; no blob is ever opened to answer them.
#include <cstring>

#include <quendral/reg_storage.h>

#include "blob/blob_file.h"
#include "core/api_guard.h"
#include "core/context.h"
#include "core/durable.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/validate.h"

namespace quendral {

namespace {

// Gives 1 for a regular file at the blob's path, 0 for anything else there or nothing, and -1 for
// an argument or state that resolve_blob refuses.
int blob_exists(const char* digest) {
  if (digest == nullptr) {
    set_error(REG_ERROR_INVALID, "digest is NULL");
    return -1;
  }
  path_buf path;
  if (!resolve_blob(digest, path)) return -1;
  return is_regular_file(path) ? 1 : 0;
}

// A missing blob is told by the result alone: no message is written.
std::int64_t blob_size(const char* digest) {
  if (digest == nullptr) {
    set_error(REG_ERROR_INVALID, "digest is NULL");
    return -1;
  }
  path_buf path;
  if (!resolve_blob(digest, path)) return -1;
  file_info info = stat_path(path);
  return info.exists ? info.size : -1;
}

// Copies the path of a stored blob to the caller; out_path stays untouched on every failure before
// the final copy.
int blob_filepath(const char* digest, char* out_path, std::uint64_t out_path_size) {
  if (out_path == nullptr || out_path_size == 0 || digest == nullptr) {
    set_error(REG_ERROR_INVALID, "NULL argument");
    return -1;
  }
  path_buf path;
  if (!resolve_blob(digest, path) || !require_blob_file(digest, path)) return -1;
  std::size_t len = std::strlen(path);
  // strlen leaves out the NUL, so equality is too small as well: a path of 90 characters needs a
  // buffer of 91 bytes.
  if (len >= out_path_size) {
    set_error(REG_ERROR_INVALID, "path buffer too small");
    return -1;
  }
  std::memcpy(out_path, path.data, len + 1);
  return 0;
}

int blob_delete(const char* digest) {
  if (digest == nullptr) {
    set_error(REG_ERROR_INVALID, "digest is NULL");
    return -1;
  }
  path_buf path;
  // The order matters: resolve_blob fills the path that the check then looks at, and the first
  // failure ends the call.
  if (!resolve_blob(digest, path) || !require_blob_file(digest, path)) return -1;
  dir_syncs dirs;
  if (!remove_blob_file(digest, path, dirs)) return -1;
  // The file is already removed here, so a -1 from a failed flush does not mean that the blob is
  // still stored.
  return flush_or_report(dirs) ? 0 : -1;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT int reg_blob_exists(const char* digest) {
  return api_guard(-1, [&] { return blob_exists(digest); });
}

// The failure value fixes the return type of api_guard. A plain -1 would make it int, and a size
// above 2147483647 would not survive the conversion.
REG_EXPORT int64_t reg_blob_get_size(const char* digest) {
  return api_guard(std::int64_t{-1}, [&] { return blob_size(digest); });
}

REG_EXPORT int reg_blob_get_filepath(const char* digest, char* out_path,
                                     uint64_t out_path_size) {
  return api_guard(-1, [&] { return blob_filepath(digest, out_path, out_path_size); });
}

REG_EXPORT int reg_blob_delete(const char* digest) {
  return api_guard(-1, [&] { return blob_delete(digest); });
}
