#include "core/repos.h"

#include <algorithm>
#include <cstdint>

#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

namespace {

// A repository name has at most 255 bytes, so no repository can lie below a
// directory whose name is already longer than 253.
constexpr std::size_t kMaxDescendNameLength = 253;

struct dir_id {
  std::uint64_t dev;
  std::uint64_t ino;
  bool operator==(const dir_id&) const = default;
};

// ancestors holds the directories the walk is inside. A symbolic link that
// leads back into one of them is named like any directory but not walked
// again, so that links to a directory's own ancestors (even several in one
// directory) cannot make the walk go round.
struct walk_state {
  std::vector<std::string>& names;
  std::vector<dir_id> ancestors;
  std::string* unlistable;
};

void walk(const char* dir_path, const std::string& prefix, walk_state& state) {
  dir_listing listing;
  if (list_dir(dir_path, listing) != 0) {
    // A directory that vanished holds nothing; one that is there but cannot
    // be read may hold repositories.
    if (state.unlistable != nullptr && state.unlistable->empty() && is_directory(dir_path))
      *state.unlistable = prefix.empty() ? "." : prefix;
    return;
  }
  std::vector<dir_id>& ancestors = state.ancestors;
  const dir_id self{listing.dev, listing.ino};
  if (std::find(ancestors.begin(), ancestors.end(), self) != ancestors.end()) return;
  ancestors.push_back(self);
  for (const dir_entry& entry : listing.entries) {
    if (!entry.is_dir || entry.name == "_manifests") continue;
    path_buf child;
    path_join(dir_path, entry.name, child.data);
    std::string name = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    path_buf manifests;
    path_join(child, "_manifests", manifests.data);
    if (is_directory(manifests)) state.names.push_back(name);
    if (name.size() <= kMaxDescendNameLength) walk(child, name, state);
  }
  ancestors.pop_back();
}

}  // namespace

void collect_repos_recursive(const char* dir_path, const std::string& prefix,
                             std::vector<std::string>& names, int /*depth*/,
                             std::string* unlistable) {
  walk_state state{names, {}, unlistable};
  walk(dir_path, prefix, state);
}

std::vector<std::string> collect_repos(std::string* unlistable) {
  std::vector<std::string> names;
  path_buf top;
  root_path(top.data, "repositories");
  collect_repos_recursive(top, "", names, 0, unlistable);
  return names;
}

}  // namespace quendral
