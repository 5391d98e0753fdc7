// Manifest retrieval: the body comes back in the result buffer exactly as it
// was stored, with its media type and digest.
#include <cstdio>
#include <cstring>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/digest_text.h"
#include "core/fs.h"
#include "core/paths.h"
#include "manifest/resolve.h"

namespace quendral {

namespace {

constexpr std::size_t kMediaTypeCapacity = REG_MEDIA_TYPE_SIZE;

// The stored media type, or the default one when the file is missing,
// unreadable or empty.
void read_media_type(const char* repo_name, const char* hex, char* out) {
  path_buf path;
  manifest_ct_path(repo_name, hex, path.data);
  std::uint64_t len = 0;
  if (read_file(path, out, kMediaTypeCapacity, &len) != 0 || len == 0 || out[0] == '\0')
    std::snprintf(out, kMediaTypeCapacity, "%s", kDefaultMediaType);
}

const char* manifest_get(const char* repo_name, const char* reference, char* out_content_type,
                         char* out_digest) {
  if (repo_name == nullptr || reference == nullptr || out_content_type == nullptr ||
      out_digest == nullptr) {
    set_error(REG_ERROR_INVALID, "NULL argument");
    return nullptr;
  }
  if (!require_ready() || !require_repo_name(repo_name)) return nullptr;
  char hex[kHexBufferSize];
  if (!manifest_resolve(repo_name, reference, hex)) return nullptr;
  path_buf body;
  manifest_body_path(repo_name, hex, body.data);
  std::uint64_t len = 0;
  if (read_file(body, s_result, kResultCapacity, &len) != 0) {
    set_error(REG_ERROR_NOT_FOUND, "manifest body not found: %s@%s", repo_name, reference);
    return nullptr;
  }
  // A body the store did not write (the largest it writes fills the buffer
  // exactly) is refused rather than returned cut.
  if (len == kResultCapacity - 1 && stat_path(body).size > static_cast<std::int64_t>(len)) {
    set_error(REG_ERROR_TOO_LARGE, "manifest too large to read: %s@%s", repo_name, reference);
    return nullptr;
  }
  read_media_type(repo_name, hex, out_content_type);
  write_digest(hex, out_digest);
  return s_result;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT const char* reg_manifest_get(const char* repo_name, const char* reference,
                                        char* out_content_type, char* out_digest) {
  return api_guard(static_cast<const char*>(nullptr), [&] {
    return manifest_get(repo_name, reference, out_content_type, out_digest);
  });
}
