#include "maintenance/gc_uploads.h"

#include <ctime>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/upload_walk.h"

namespace quendral {

namespace {

// Calls visit(path, info, age) for every upload file that can be stat'ed
// and has a non-negative modification time; age is in seconds.
template <class Visit>
void for_each_upload(Visit&& visit) {
  std::int64_t now = std::time(nullptr);
  for_each_upload_file([&](const std::string& name, const char* path) {
    if (!is_upload_file_name(name)) return true;
    file_info info = stat_path(path);
    if (!info.exists || info.mtime < 0) return true;
    return visit(path, info, now - info.mtime);
  });
}

}  // namespace

stale_uploads clean_stale_uploads(bool dry_run, dir_syncs& dirs, std::int64_t stale_after) {
  stale_uploads stale;
  for_each_upload([&](const char* path, const file_info& info, std::int64_t age) {
    if (age < stale_after) return true;
    ++stale.count;
    if (info.size > 0) stale.bytes += info.size;
    if (!dry_run) remove_file(path, dirs);
    return true;
  });
  return stale;
}

bool uploads_in_progress(std::int64_t stale_after) {
  bool active = false;
  for_each_upload([&](const char*, const file_info&, std::int64_t age) {
    active = age < stale_after;
    return !active;
  });
  return active;
}

}  // namespace quendral
