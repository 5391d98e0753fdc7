// The uploads directory as garbage collection sees it: an upload file
// (<uuid>.part) untouched for kStaleUploadSeconds is abandoned and removed;
// a younger one is an upload in progress, which a collection will not run
// beside. Every upload file is looked at, however many there are.
#pragma once

#include <cstdint>

namespace quendral {

class dir_syncs;

inline constexpr std::int64_t kStaleUploadSeconds = 900;

struct stale_uploads {
  int count = 0;
  std::int64_t bytes = 0;
};

// Counts the abandoned upload files and, unless dry_run, removes them. A
// file that cannot be removed stays counted.
// An upload file untouched for stale_after seconds is abandoned. Removals
// record the uploads directory in dirs.
stale_uploads clean_stale_uploads(bool dry_run, dir_syncs& dirs,
                                  std::int64_t stale_after = kStaleUploadSeconds);
// True when an upload file younger than stale_after seconds (or dated in
// the future) exists.
bool uploads_in_progress(std::int64_t stale_after = kStaleUploadSeconds);

}  // namespace quendral
