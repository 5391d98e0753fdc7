// Manifest deletion. By tag: the tag's link goes, and the manifest with it
// once no other tag of the repository points at it. By digest: the manifest
// goes with every tag that points at it. Blobs are left to collection.
#include "manifest/delete.h"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <quendral/reg_storage.h>

#include "core/api_guard.h"
#include "core/context.h"
#include "core/digest_text.h"
#include "core/durable.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "manifest/protect.h"
#include "manifest/reference.h"
#include "manifest/resolve.h"
#include "manifest/tag_scan.h"

namespace quendral {

namespace {

// Best effort: the body, its content type and its revision link; their
// directories are recorded in dirs.
void remove_manifest_files(const char* repo_name, const char* hex, dir_syncs& dirs) {
  path_buf path;
  manifest_body_path(repo_name, hex, path.data);
  remove_file(path, dirs);
  manifest_ct_path(repo_name, hex, path.data);
  remove_file(path, dirs);
  manifest_rev_path(repo_name, hex, path.data);
  remove_file(path, dirs);
}

// True when some tag may still need the manifest: one points at it, or the
// tags, or the link of one, could not be read.
bool manifest_still_tagged(const char* repo_name, const char* hex) {
  tag_dir tags(repo_name, link_reading::fresh);
  if (!tags.listed()) return tags.present();
  return !tags.for_each([&](tag_entry& tag) { return !tag_may_need(tag, hex); });
}

bool delete_by_tag(const char* repo_name, const char* tag, const char* hex) {
  if (tag_protected(repo_name, tag)) {
    set_error(REG_ERROR_DENIED, "TAG_IMMUTABLE: %s:%s", repo_name, tag);
    return false;
  }
  path_buf link;
  manifest_tag_path(repo_name, tag, link.data);
  dir_syncs dirs;
  if (remove_file(link, dirs) != 0) {
    set_error(REG_ERROR_STORAGE, "delete tag failed");
    return false;
  }
  // The tag is gone for good before its manifest goes. The tag's
  // directories stay, empty, until the tag is pushed again.
  if (!flush_or_report(dirs)) return false;
  if (!manifest_still_tagged(repo_name, hex)) remove_manifest_files(repo_name, hex, dirs);
  return flush_or_report(dirs);
}

// Deletes the directories of the given tags, then the tags directory if
// that left it empty, recording what changed in dirs. False when a tag
// directory could not be deleted.
bool delete_tags(const tag_dir& tags, const std::vector<std::string>& names, dir_syncs& dirs) {
  bool ok = true;
  for (const std::string& name : names) {
    path_buf dir;
    path_join(tags.path(), name, dir.data);
    ok = delete_tree(dir, dirs) == 0 && ok;
  }
  remove_dir(tags.path(), dirs);
  return ok;
}

bool delete_by_digest(const char* repo_name, const char* reference, const char* hex) {
  tag_dir tags(repo_name, link_reading::fresh);
  std::optional<std::vector<std::string>> pointing = tags_pointing_at(tags, hex);
  // Tags that could not be seen may point at it, protected ones among them.
  if ((tags.present() && !tags.listed()) || !pointing) {
    set_error(REG_ERROR_STORAGE, "delete manifest tags failed: %s@%s", repo_name, reference);
    return false;
  }
  if (protection_active()) {
    for (const std::string& tag : *pointing) {
      if (protect_match(repo_name, tag)) {
        set_error(REG_ERROR_DENIED, "TAG_IMMUTABLE: %s:%s", repo_name, reference);
        return false;
      }
    }
  }
  dir_syncs dirs;
  if (tags.listed() && !delete_tags(tags, *pointing, dirs)) {
    set_error(REG_ERROR_STORAGE, "delete manifest tags failed: %s@%s", repo_name, reference);
    return false;
  }
  // The tags are gone for good before the manifest goes.
  if (!flush_or_report(dirs)) return false;
  remove_manifest_files(repo_name, hex, dirs);
  // The body is what a deletion by digest is for: one that is still there
  // (a directory that cannot be written) is a failure, not a success.
  path_buf body;
  manifest_body_path(repo_name, hex, body.data);
  if (is_regular_file(body)) {
    set_error(REG_ERROR_STORAGE, "delete manifest failed: %s@%s", repo_name, reference);
    return false;
  }
  path_buf rev_dir;
  manifest_rev_dir(repo_name, hex, rev_dir.data);
  remove_dir(rev_dir, dirs);
  return flush_or_report(dirs);
}

// Every change a deletion makes to the repository, from resolving the
// reference on.
bool delete_reference(const char* repo_name, const char* reference) {
  char hex[kHexBufferSize];
  if (!manifest_resolve(repo_name, reference, hex, link_reading::fresh)) return false;
  if (is_digest_reference(reference)) return delete_by_digest(repo_name, reference, hex);
  return delete_by_tag(repo_name, reference, hex);
}

int manifest_delete(const char* repo_name, const char* reference) {
  if (repo_name == nullptr || reference == nullptr) {
    set_error(REG_ERROR_INVALID, "NULL argument");
    return -1;
  }
  if (!require_ready() || !require_repo_name(repo_name)) return -1;
  // A reference that does not resolve fails without taking the lock; one
  // that does is resolved again under it, where no other writer of the
  // repository can change what it names until the deletion is done.
  char hex[kHexBufferSize];
  if (!manifest_resolve(repo_name, reference, hex)) return -1;
  repo_change_lock lock(repo_name, repo_change_lock::reach::manifests);
  if (!lock.require_held(repo_name)) return -1;
  return delete_reference(repo_name, reference) ? 0 : -1;
}

// Removes the tag's link when it still holds exactly the expected link
// text, recording its directory in dirs.
bool remove_unchanged_tag(const char* repo_name, const tag_removal& t, dir_syncs& dirs) {
  if (!tag_storable(t.tag) || is_digest_reference(t.tag) || tag_protected(repo_name, t.tag))
    return false;
  char buf[kLinkReadSize];
  auto content = read_tag_link(repo_name, t.tag.c_str(), buf, link_reading::fresh);
  if (!content || !link_valid(*content) || *content != t.link) return false;
  path_buf link;
  manifest_tag_path(repo_name, t.tag.c_str(), link.data);
  return remove_file(link, dirs) == 0;
}

}  // namespace

int remove_tags_if_unchanged(const char* repo_name, std::span<const tag_removal> wanted) {
  repo_change_lock lock(repo_name, repo_change_lock::reach::manifests);
  // Without the lock a tag could move between its check and its removal.
  if (!lock.held()) return 0;
  tag_dir tags(repo_name, link_reading::fresh);
  std::unordered_set<std::string_view> removed;
  std::vector<std::string_view> orphan_candidates;
  dir_syncs dirs;
  for (const tag_removal& t : wanted) {
    if (!remove_unchanged_tag(repo_name, t, dirs)) continue;
    removed.insert(t.tag);
    orphan_candidates.push_back(digest_hex(t.link));
  }
  // The tags are gone for good before any manifest goes: when their
  // removal cannot be synced, the manifests stay. Tags that could not be
  // seen may still need their manifests.
  if (removed.empty() || !dirs.flush() || !tags.listed()) return static_cast<int>(removed.size());
  std::optional<std::unordered_set<std::string>> named = digests_still_named(tags, removed);
  if (!named) return static_cast<int>(removed.size());
  for (std::string_view hex : orphan_candidates) {
    // Each manifest's files go once.
    if (named->emplace(hex).second)
      remove_manifest_files(repo_name, std::string(hex).c_str(), dirs);
  }
  dirs.flush();
  return static_cast<int>(removed.size());
}

}  // namespace quendral

using namespace quendral;

REG_EXPORT int reg_manifest_delete(const char* repo_name, const char* reference) {
  return api_guard(-1, [&] { return manifest_delete(repo_name, reference); });
}
