// Repository deletion. Only the repository named goes: the repositories
// nested inside its directory stay whole, and so does every protected tag
// with its manifest, left in place (file times included). What is left of a
// repository that keeps protected tags is those tags and their manifests.
#include <cstring>
#include <string>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "core/repos.h"
#include "core/validate.h"
#include "manifest/protect.h"
#include "manifest/prune.h"
#include "manifest/reference.h"
#include "manifest/resolve.h"
#include "manifest/tag_scan.h"

namespace quendral {

namespace {

// The emptied parents of a repository directory are removed level by level,
// at most this many.
constexpr int kParentLevels = 16;

// Adds to keep (paths relative to the manifests directory) every protected
// tag that holds a valid link to a non-empty manifest body, with that body,
// its content type and its revision link. False when the tags exist but
// cannot be listed, so that protected tags cannot be told apart.
bool keep_protected_tags(const char* repo_name, keep_set& keep) {
  tag_dir tags = list_tags(repo_name);
  if (!tags.listed) return !tags.present;
  for (const dir_entry& entry : tags.listing.entries) {
    if (!entry.is_dir || !protect_match(repo_name, entry.name)) continue;
    char buf[kLinkLength + 1];
    auto link = read_tag_link(tags, entry.name, buf, sizeof buf);
    if (!link || !digest_valid(buf)) continue;
    std::string hex(link->substr(kDigestPrefix.size()));
    path_buf body;
    manifest_body_path(repo_name, hex.c_str(), body.data);
    file_info info = stat_path(body);
    if (!info.is_reg || info.size <= 0) continue;
    keep.add("tags/" + entry.name + "/current/link");
    keep.add(hex);
    keep.add(hex + ".ct");
    keep.add("revisions/sha256/" + hex + "/link");
  }
  return true;
}

// True when dir (the directory of the would-be repository name) is a
// repository or holds one at any depth.
bool holds_repository(const char* dir, const std::string& name) {
  path_buf manifests;
  path_join(dir, "_manifests", manifests.data);
  if (is_directory(manifests)) return true;
  std::vector<std::string> nested;
  collect_repos_recursive(dir, name, nested);
  return !nested.empty();
}

// Removes every entry of the repository directory but its manifests
// directory and the directories of nested repositories.
bool remove_beside_manifests(const char* repo_name, const char* dir) {
  dir_listing listing;
  if (list_dir(dir, listing) != 0) return false;
  bool ok = true;
  for (const dir_entry& entry : listing.entries) {
    if (entry.name == "_manifests") continue;
    path_buf path;
    path_join(dir, entry.name, path.data);
    if (entry.is_dir && holds_repository(path, std::string(repo_name) + "/" + entry.name))
      continue;
    ok = remove_entry(path, entry.is_dir) && ok;
  }
  return ok;
}

// Removes the repository directory if it is empty now, then each parent
// emptied by that, up to but not including the repositories directory.
void remove_emptied_dirs(const char* dir) {
  if (remove_dir(dir) != 0) return;
  path_buf top;
  root_path(top.data, "repositories");
  const std::size_t top_len = std::strlen(top);
  path_buf path;
  std::memcpy(path.data, dir, std::strlen(dir) + 1);
  for (int level = 0; level < kParentLevels; ++level) {
    char* slash = std::strrchr(path.data, '/');
    if (slash == nullptr || slash == path.data) return;
    *slash = '\0';
    if (std::strlen(path) <= top_len) return;
    if (is_directory(path) && remove_dir(path) != 0) return;
  }
}

// Removes every tag that is not kept. The tags go before the manifests, so
// that a deletion cut short (a process killed, a file that cannot be
// removed) never leaves a tag naming a manifest that is gone.
bool remove_unkept_tags(const char* repo_name, const keep_set& keep) {
  tag_dir tags = list_tags(repo_name);
  if (!tags.listed) return !tags.present;
  bool ok = true;
  for (const dir_entry& entry : tags.listing.entries) {
    if (keep.leads_to_kept("tags/" + entry.name)) continue;
    path_buf path;
    path_join(tags.path, entry.name, path.data);
    ok = remove_entry(path, entry.is_dir) && ok;
  }
  return ok;
}

// Every change a repository deletion makes.
int remove_repository(const char* repo_name, const char* dir) {
  keep_set keep;
  if (protection_active() && !keep_protected_tags(repo_name, keep)) {
    set_error("delete repository failed: %s", repo_name);
    return -1;
  }
  path_buf manifests;
  manifest_dir(repo_name, manifests.data);
  // A tag that could not be removed keeps every manifest.
  bool ok = remove_unkept_tags(repo_name, keep) &&
            (keep.empty() ? delete_tree(manifests) == 0 : prune_tree(manifests, keep));
  ok = remove_beside_manifests(repo_name, dir) && ok;
  if (!ok) {
    set_error("delete repository failed: %s", repo_name);
    return -1;
  }
  remove_emptied_dirs(dir);
  return 0;
}

int repo_delete(const char* repo_name) {
  if (repo_name == nullptr || repo_name[0] == '\0') {
    set_error("NULL argument");
    return -1;
  }
  if (!require_ready() || !require_repo_name(repo_name)) return -1;
  path_buf dir;
  repo_dir(repo_name, dir.data);
  path_buf manifests;
  manifest_dir(repo_name, manifests.data);
  if (!is_directory(manifests)) {
    set_error("repository not found: %s", repo_name);
    return -1;
  }
  // Looked at again under the lock: another process may have deleted the
  // repository meanwhile.
  repo_change_lock lock(repo_name, repo_change_lock::reach::repository);
  if (!is_directory(manifests)) {
    set_error("repository not found: %s", repo_name);
    return -1;
  }
  return remove_repository(repo_name, dir);
}

}  // namespace
}  // namespace quendral

using namespace quendral;

extern "C" {

REG_EXPORT int reg_repo_delete(const char* repo_name) {
  return api_guard(-1, [&] { return repo_delete(repo_name); });
}

}  // extern "C"
