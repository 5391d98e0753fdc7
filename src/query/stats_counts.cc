/*
 * Computes the storage figures by walking the tree and adding up what the walks meet; nothing is
 * kept between calls. Blobs and uploads share one per-file step that counts and sums sizes, while
 * tags are counted repository by repository.
 */
#include "query/stats_counts.h"

#include <string>

#include "core/blob_walk.h"
#include "core/fs.h"
#include "core/repos.h"
#include "core/tag_walk.h"
#include "core/upload_walk.h"

namespace quendral {

namespace {

// Counts a file, and its size when it can be examined.
bool add_file(file_tally& tally, const char* path) {
  // Counted before the stat, so a file that vanishes after being listed still adds one to the
  // count and nothing to the bytes.
  ++tally.count;
  file_info info = stat_path(path);
  if (info.exists && info.size > 0) tally.bytes += info.size;
  return true;
}

}  // namespace

std::int64_t count_repos() { return static_cast<std::int64_t>(collect_repos().size()); }

std::int64_t count_tags() {
  std::int64_t tags = 0;
  for (const std::string& repo : collect_repos()) {
    tag_dir(repo.c_str()).for_each([&](tag_entry& tag) {
      // The same test as in tags_page, so a tag without a readable link is missing from both the
      // figure and the list.
      if (tag.link()) ++tags;
      return true;
    });
  }
  return tags;
}

file_tally count_blobs() {
  file_tally total;
  for_each_blob_prefix([&](const char* dir) {
    for_each_blob_file(dir, [&](const std::string&, const char* path) { return add_file(total, path); });
    return true;
  });
  return total;
}

file_tally count_uploads() {
  file_tally total;
  for_each_upload_file([&](const std::string&, const char* path) { return add_file(total, path); });
  return total;
}

}  // namespace quendral
