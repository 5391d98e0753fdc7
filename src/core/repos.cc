#include "core/repos.h"

#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

namespace {

// A repository name has at most 255 bytes, so no repository can lie below a
// directory whose name is already longer than 253. This bound also ends the
// walk on a symbolic-link loop.
constexpr std::size_t kMaxDescendNameLength = 253;

}  // namespace

void collect_repos_recursive(const char* dir_path, const std::string& prefix,
                             std::vector<std::string>& names, int depth) {
  dir_listing listing;
  if (list_dir(dir_path, listing) != 0) return;
  for (const dir_entry& entry : listing.entries) {
    if (!entry.is_dir || entry.name == "_manifests") continue;
    path_buf child;
    path_join(dir_path, entry.name, child.data);
    std::string name = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    path_buf manifests;
    path_join(child, "_manifests", manifests.data);
    if (is_directory(manifests)) names.push_back(name);
    if (name.size() <= kMaxDescendNameLength)
      collect_repos_recursive(child, name, names, depth + 1);
  }
}

std::vector<std::string> collect_repos() {
  std::vector<std::string> names;
  path_buf top;
  root_path(top.data, "repositories");
  collect_repos_recursive(top, "", names, 0);
  return names;
}

}  // namespace quendral
