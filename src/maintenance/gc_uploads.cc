#include "maintenance/gc_uploads.h"

#include <ctime>
#include <string_view>

#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

namespace {

bool is_upload_name(std::string_view name) {
  static constexpr std::string_view kSuffix = ".part";
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

// Calls visit(path, info, age) for every upload file that can be stat'ed
// and has a non-negative modification time; age is in seconds.
template <class Visit>
void for_each_upload(Visit&& visit) {
  path_buf dir;
  root_path(dir.data, "uploads");
  dir_listing listing;
  if (list_dir(dir, listing) != 0) return;
  std::int64_t now = std::time(nullptr);
  for (const dir_entry& entry : listing.entries) {
    if (entry.is_dir || !is_upload_name(entry.name)) continue;
    path_buf path;
    path_join(dir, entry.name, path.data);
    file_info info = stat_path(path);
    if (!info.exists || info.mtime < 0) continue;
    if (!visit(path, info, now - info.mtime)) return;
  }
}

}  // namespace

stale_uploads clean_stale_uploads(bool dry_run) {
  stale_uploads stale;
  for_each_upload([&](const path_buf& path, const file_info& info, std::int64_t age) {
    if (age < kStaleUploadSeconds) return true;
    ++stale.count;
    if (info.size > 0) stale.bytes += info.size;
    if (!dry_run) remove_file(path);
    return true;
  });
  return stale;
}

bool uploads_in_progress() {
  bool active = false;
  for_each_upload([&](const path_buf&, const file_info&, std::int64_t age) {
    active = age < kStaleUploadSeconds;
    return !active;
  });
  return active;
}

}  // namespace quendral
