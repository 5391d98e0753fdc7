// Repository deletion. Only the repository named goes: the repositories
// nested inside its directory stay whole, and so does every protected tag
// with its manifest, left in place (file times included). What is left of a
// repository that keeps protected tags is those tags and their manifests.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/digest_text.h"
#include "core/durable.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "core/repos.h"
#include "core/tag_walk.h"
#include "manifest/protect.h"
#include "manifest/prune.h"
#include "manifest/resolve.h"

namespace quendral {

namespace {

// The emptied parents of a repository directory are removed level by level,
// at most this many.
constexpr int kParentLevels = 16;

// A protected tag that stays, with the link text that names its manifest.
struct kept_tag {
  std::string tag;
  std::string hex;
};

// Adds to keep (paths relative to the manifests directory) every protected
// tag that holds a valid link to a non-empty manifest body, with that body,
// its content type and its revision link, and lists those tags in kept.
void keep_protected_tags(const char* repo_name, const tag_dir& tags, keep_set& keep,
                         std::vector<kept_tag>& kept) {
  tags.for_each([&](tag_entry& tag) {
    if (!protect_match(repo_name, tag.name())) return true;
    // Its first 71 bytes name the manifest; what follows them is repaired.
    auto link = tag.link();
    if (!link || !link_valid(link->substr(0, kLinkLength))) return true;
    std::string hex(digest_hex(link->substr(0, kLinkLength)));
    path_buf body;
    manifest_body_path(repo_name, hex.c_str(), body.data);
    file_info info = stat_path(body);
    if (!info.is_reg || info.size <= 0) return true;
    keep.add(tag_link_name(tag.name()));
    keep.add(hex);
    keep.add(manifest_ct_name(hex));
    keep.add(rev_link_name(hex));
    kept.push_back({tag.name(), hex});
    return true;
  });
}

// Rewrites a link file that does not hold exactly the link text.
void write_link_if_changed(const char* path, const link_text& link, dir_syncs& dirs) {
  char buf[kLinkReadSize];
  std::uint64_t len = 0;
  if (read_file(path, buf, sizeof buf, &len) == 0 && std::string_view(buf, len) == link.view())
    return;
  write_file(path, link.data, kLinkLength, dirs);
}

// A kept tag must resolve afterwards: a link with bytes after its 71 (a line
// feed, say) is cut to them, and a missing revision link or content type is
// written again. Files that are already right stay untouched. Failures are
// not reported: the tag stays whatever happens here.
void repair_kept_tags(const char* repo_name, const std::vector<kept_tag>& kept, dir_syncs& dirs) {
  for (const kept_tag& k : kept) {
    const link_text link(k.hex);
    path_buf path;
    manifest_tag_path(repo_name, k.tag.c_str(), path.data);
    write_link_if_changed(path, link, dirs);
    manifest_rev_dir(repo_name, k.hex.c_str(), path.data);
    if (mkdirs(path, &dirs) == 0) {
      manifest_rev_path(repo_name, k.hex.c_str(), path.data);
      write_link_if_changed(path, link, dirs);
    }
    manifest_ct_path(repo_name, k.hex.c_str(), path.data);
    file_info ct = stat_path(path);
    if (!ct.exists || (ct.is_reg && ct.size == 0))
      write_file(path, kDefaultMediaType, std::strlen(kDefaultMediaType), dirs);
  }
}

// True when dir (the directory of the would-be repository name) is a
// repository or holds one at any depth, or may hold one: a place in it that
// cannot be examined is not taken for one without repositories.
bool holds_repository(const char* dir, const std::string& name) {
  path_buf manifests;
  path_join(dir, kManifestsDirName, manifests.data);
  file_info info = stat_path(manifests);
  if (info.is_dir || (!info.exists && info.error != ENOENT)) return true;
  std::vector<std::string> nested;
  std::string unseen;
  collect_repos_recursive(dir, name, nested, 0, &unseen);
  return !nested.empty() || !unseen.empty();
}

// Removes every listed entry of the repository directory but its manifests
// directory and the directories of nested repositories.
bool remove_beside_manifests(const char* repo_name, const char* dir, const dir_listing& listing,
                             dir_syncs& dirs) {
  bool ok = true;
  for (const dir_entry& entry : listing.entries) {
    if (is_manifests_dir_name(entry.name)) continue;
    path_buf path;
    path_join(dir, entry.name, path.data);
    if (entry.is_dir && holds_repository(path, std::string(repo_name) + "/" + entry.name))
      continue;
    ok = remove_entry(path, entry.is_dir, dirs) && ok;
  }
  return ok;
}

// Removes the repository directory if it is empty now (or already gone),
// then each parent emptied by that, up to but not including the
// repositories directory.
void remove_emptied_dirs(const char* dir, dir_syncs& dirs) {
  if (remove_dir(dir, dirs) != 0 && errno != ENOENT) return;
  path_buf top;
  repositories_dir(top.data);
  const std::size_t top_len = std::strlen(top);
  path_buf path;
  std::memcpy(path.data, dir, std::strlen(dir) + 1);
  for (int level = 0; level < kParentLevels; ++level) {
    char* slash = std::strrchr(path.data, '/');
    if (slash == nullptr || slash == path.data) return;
    *slash = '\0';
    if (std::strlen(path) <= top_len) return;
    if (is_directory(path) && remove_dir(path, dirs) != 0) return;
  }
}

// Removes every tag that is not kept. The tags go before the manifests, so
// that a deletion cut short (a process killed, a file that cannot be
// removed) never leaves a tag naming a manifest that is gone.
bool remove_unkept_tags(const tag_dir& tags, const keep_set& keep, dir_syncs& dirs) {
  bool ok = true;
  for (const dir_entry& entry : tags.listing().entries) {
    if (keep.leads_to_kept(tag_dir_name(entry.name))) continue;
    path_buf path;
    path_join(tags.path(), entry.name, path.data);
    ok = remove_entry(path, entry.is_dir, dirs) && ok;
  }
  return ok;
}

bool report_failure(const char* repo_name) {
  set_error(REG_ERROR_STORAGE, "delete repository failed: %s", repo_name);
  return false;
}

// What a deletion finds before it removes anything. A symbolic link at the
// repository directory, at its manifests directory or at its tags directory
// leads out of the repository: it is removed as a link, and what it leads to
// is never touched.
struct repository_view {
  explicit repository_view(const char* repo_name) : tags(repo_name, link_reading::fresh) {}

  dir_listing beside;  // the repository directory
  tag_dir tags;
  keep_set keep;
  std::vector<kept_tag> kept;
  bool linked = false;       // the repository directory is a link
  bool tags_linked = false;  // the manifests or the tags directory is one
};

// Looks at everything the deletion will remove. False, with the message
// set, when some of it cannot be seen, or when a protected tag lies beyond
// a link (removing the link would take it): nothing is removed then.
bool survey_repository(const char* repo_name, const char* dir, repository_view& view) {
  path_buf manifests;
  manifest_dir(repo_name, manifests.data);
  view.linked = is_symlink(dir);
  view.tags_linked = !view.linked && (is_symlink(manifests) || is_symlink(view.tags.path()));
  if (view.tags.present() && !view.tags.listed()) return report_failure(repo_name);
  if (!view.linked && list_dir(dir, view.beside) != 0) return report_failure(repo_name);
  if (protection_active()) keep_protected_tags(repo_name, view.tags, view.keep, view.kept);
  if ((view.linked || view.tags_linked) && !view.keep.empty()) return report_failure(repo_name);
  return true;
}

// Every change a repository deletion makes.
bool remove_repository(const char* repo_name, const char* dir) {
  repository_view view(repo_name);
  if (!survey_repository(repo_name, dir, view)) return false;
  dir_syncs dirs;
  bool ok;
  if (view.linked) {
    ok = delete_tree(dir, dirs) == 0;
  } else {
    path_buf manifests;
    manifest_dir(repo_name, manifests.data);
    // A tag that could not be removed keeps every manifest. Tags behind a
    // link go with the link. The tags are gone for good before any
    // manifest goes.
    ok = view.tags_linked || remove_unkept_tags(view.tags, view.keep, dirs);
    if (!flush_or_report(dirs)) return false;
    ok = ok && (view.keep.empty() ? delete_tree(manifests, dirs) == 0
                                  : prune_tree(manifests, view.keep, dirs));
    ok = remove_beside_manifests(repo_name, dir, view.beside, dirs) && ok;
    repair_kept_tags(repo_name, view.kept, dirs);
  }
  if (!ok) {
    dirs.flush();
    return report_failure(repo_name);
  }
  remove_emptied_dirs(dir, dirs);
  return flush_or_report(dirs);
}

int repo_delete(const char* repo_name) {
  if (repo_name == nullptr || repo_name[0] == '\0') {
    set_error(REG_ERROR_INVALID, "NULL argument");
    return -1;
  }
  if (!require_ready() || !require_repo_name(repo_name)) return -1;
  path_buf dir;
  repo_dir(repo_name, dir.data);
  path_buf manifests;
  manifest_dir(repo_name, manifests.data);
  if (!is_directory(manifests)) {
    set_error(REG_ERROR_NOT_FOUND, "repository not found: %s", repo_name);
    return -1;
  }
  // Looked at again under the lock: another process may have deleted the
  // repository meanwhile.
  repo_change_lock lock(repo_name, repo_change_lock::reach::repository);
  if (!lock.require_held(repo_name)) return -1;
  if (!is_directory(manifests)) {
    set_error(REG_ERROR_NOT_FOUND, "repository not found: %s", repo_name);
    return -1;
  }
  return remove_repository(repo_name, dir) ? 0 : -1;
}

}  // namespace
}  // namespace quendral

using namespace quendral;

REG_EXPORT int reg_repo_delete(const char* repo_name) {
  return api_guard(-1, [&] { return repo_delete(repo_name); });
}
