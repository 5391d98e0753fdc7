/*
 * Lists a repository's manifests directory and tells cut-write leftovers there by entry type and
 * name together.
 */
#include "core/manifest_walk.h"

namespace quendral {

int list_manifests(const char* repo_name, path_buf& dir, dir_listing& listing) {
  manifest_dir(repo_name, dir.data);
  return list_dir(dir, listing);
}

bool is_cut_write_entry(const dir_entry& entry) {
  return !entry.is_dir && !entry.is_link && is_write_temp_name(entry.name);
}

}  // namespace quendral
