#include "query/stats_counts.h"

#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/paths.h"
#include "core/repos.h"
#include "query/tag_links.h"

namespace quendral {

namespace {

file_tally tally_files(const char* dir) {
  file_tally tally;
  dir_listing listing;
  if (list_dir(dir, listing) != 0) return tally;
  for (const dir_entry& entry : listing.entries) {
    if (entry.is_dir) continue;
    ++tally.count;
    path_buf path;
    path_join(dir, entry.name, path.data);
    file_info info = stat_path(path);
    if (info.exists && info.size > 0) tally.bytes += info.size;
  }
  return tally;
}

}  // namespace

std::int64_t count_repos() { return static_cast<std::int64_t>(collect_repos().size()); }

std::int64_t count_tags() {
  std::int64_t tags = 0;
  for (const std::string& repo : collect_repos())
    for_each_tag(repo.c_str(), [&](const std::string&, std::string_view) { ++tags; });
  return tags;
}

file_tally count_blobs() {
  file_tally total;
  path_buf top;
  root_path(top.data, "blobs", "sha256");
  dir_listing prefixes;
  if (list_dir(top, prefixes) != 0) return total;
  for (const dir_entry& prefix : prefixes.entries) {
    if (!prefix.is_dir) continue;
    path_buf dir;
    path_join(top, prefix.name, dir.data);
    file_tally part = tally_files(dir);
    total.count += part.count;
    total.bytes += part.bytes;
  }
  return total;
}

file_tally count_uploads() {
  path_buf dir;
  root_path(dir.data, "uploads");
  return tally_files(dir);
}

}  // namespace quendral
