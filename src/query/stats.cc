// The storage statistics: how many repositories, tags, blobs and uploads the
// store holds, and their bytes.
#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/json.h"
#include "quendral_version.h"
#include "query/stats_counts.h"

namespace quendral {

namespace {

// Fails before any walk when require_ready refuses. Every call walks the tree again, so its cost
// grows with the store; the repositories are even collected twice, once by count_repos and once by
// count_tags.
const char* stats_json() {
  if (!require_ready()) return nullptr;
  std::int64_t repos = count_repos();
  file_tally blobs = count_blobs();
  std::int64_t tags = count_tags();
  file_tally uploads = count_uploads();
  json_writer doc;
  // The casts are needed because %lld takes long long, while int64_t is plain long on some
  // platforms.
  doc.printf(
      "{\"version\":\"" QUENDRAL_VERSION "\",\"repositories\":%lld,\"tags\":%lld,\"blobs\":%lld,"
      "\"blob_bytes\":%lld,\"active_uploads\":%lld,\"upload_bytes\":%lld}",
      static_cast<long long>(repos), static_cast<long long>(tags),
      static_cast<long long>(blobs.count), static_cast<long long>(blobs.bytes),
      static_cast<long long>(uploads.count), static_cast<long long>(uploads.bytes));
  // The writer built without arguments fills s_result, so the caller gets a pointer into that
  // buffer and must not free it.
  return s_result;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT const char* reg_storage_get_stats_json(void) {
  return api_guard<const char*>(nullptr, [] { return stats_json(); });
}
