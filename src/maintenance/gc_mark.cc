#include "maintenance/gc_mark.h"

#include <yyjson.h>

#include <cerrno>
#include <ctime>

#include "core/fresh.h"
#include "core/fs.h"
#include "core/json_read.h"
#include "core/manifest_walk.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "core/repos.h"
#include "core/validate.h"
#include "maintenance/gc_uploads.h"

namespace quendral {

namespace {

// The "digest" of a member that is an object, when it is a string.
const char* digest_of(yyjson_val* obj) {
  return yyjson_is_obj(obj) ? yyjson_get_str(yyjson_obj_get(obj, "digest")) : nullptr;
}

bool mark_array(yyjson_val* array, digest_set& marked) {
  if (!yyjson_is_arr(array)) return true;
  yyjson_val* element;
  yyjson_arr_iter it = yyjson_arr_iter_with(array);
  while ((element = yyjson_arr_iter_next(&it)) != nullptr) {
    if (!hashset_add_digest(marked, digest_of(element))) return false;
  }
  return true;
}

using status = mark_outcome::status;

// Reads and marks one body; status::complete when it is done with.
status mark_manifest_file(const char* path, digest_set& marked) {
  file_bytes body;
  // A body that a push on another client of a network file system has just
  // written again fails with ESTALE here for a while.
  if (retry_stale_wait(path, [&] { return read_file_alloc(path, body); }) != 0) {
    // A body removed since the listing (a manifest deleted meanwhile) is
    // no longer stored.
    if (errno == ENOENT) return status::complete;
    if (errno == EFBIG) return status::too_large;
    if (errno == ENOMEM) return status::out_of_memory;
    return status::unreadable;
  }
  return mark_manifest_body(body.view(), marked) ? status::complete : status::out_of_memory;
}

// Removes a temporary file that a write cut short left in a manifests
// directory, once it is as old as an abandoned upload: no write still in
// progress can own it then.
void remove_stale_temporary(const char* path, std::time_t now) {
  file_info info = stat_path(path);
  if (info.is_reg && now - info.mtime >= kStaleUploadSeconds) remove_file(path);
}

// Marks the bodies of one repository. False when the mark stops there;
// outcome then says why.
bool mark_repository(gc_run& run, const std::string& repo, digest_set& marked,
                     mark_outcome& outcome) {
  auto stop = [&](status why, const std::string& hex) {
    outcome.result = why;
    outcome.repository = why == status::cancelled ? "" : repo;
    outcome.hex = hex;
    return false;
  };
  auto mark_body = [&](const manifest_body& stored) {
    status body = mark_manifest_file(stored.path, marked);
    if (body != status::complete) return stop(body, stored.hex);
    if (++run.manifests_read % kCheckEvery == 0 && run.check()) return stop(status::cancelled, "");
    return true;
  };
  const std::time_t now = std::time(nullptr);
  auto temporary = [&](const char* path) {
    if (!run.dry_run) remove_stale_temporary(path, now);
  };
  if (for_each_manifest_body(repo.c_str(), mark_body, temporary))
    return outcome.result == status::complete;
  // A repository deleted since the walk found it has nothing to mark.
  return errno == ENOENT || stop(status::unlistable, "");
}

}  // namespace

bool mark_manifest_body(std::string_view body, digest_set& marked) {
  yyjson_read_err err{};
  // Without flags the parser does not write into the text.
  json_doc parsed = json_parse_strict(body, &err);
  if (!parsed) return err.code != YYJSON_READ_ERROR_MEMORY_ALLOCATION;
  yyjson_val* root = yyjson_doc_get_root(parsed.get());
  if (!yyjson_is_obj(root)) return true;
  return hashset_add_digest(marked, digest_of(yyjson_obj_get(root, "config"))) &&
         mark_array(yyjson_obj_get(root, "layers"), marked) &&
         mark_array(yyjson_obj_get(root, "manifests"), marked);
}

mark_outcome gc_mark(gc_run& run, digest_set& marked) {
  mark_outcome outcome;
  std::string unlistable;
  std::vector<std::string> repos = collect_repos(&unlistable);
  if (!unlistable.empty()) {
    // Repositories below that directory are unseen: their blobs would go.
    outcome.result = status::unwalkable;
    outcome.repository = unlistable;
    return outcome;
  }
  for (const std::string& repo : repos) {
    // Held while this repository is read: a push that is storing a manifest
    // here finishes first, so the mark sees it; a later push claims its
    // blobs after the mark began, so the sweep spares them. Without the
    // lock the mark cannot tell, and stops.
    repo_lock lock(repo.c_str(), repo_lock::mode::shared, false);
    if (lock.failed()) {
      outcome.result = status::unlocked;
      outcome.repository = repo;
      return outcome;
    }
    if (!mark_repository(run, repo, marked, outcome)) return outcome;
  }
  return outcome;
}

}  // namespace quendral
