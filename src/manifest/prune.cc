/*
 * Clears a directory tree down to the paths in a keep_set, which must be filled before the walk. A
 * kept path is passed over whole, a real directory leading to one is entered, and an entry that is
 * neither is removed.
 */
#include "manifest/prune.h"

#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

// Adding "a/b/c" keeps that path and records "a" and "a/b" as ways to it.
void keep_set::add(std::string_view relative) {
  kept_.emplace(relative);
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', slash + 1))
    ways_.emplace(relative.substr(0, slash));
}

bool remove_entry(const char* path, bool is_dir, dir_syncs& dirs) {
  if (is_dir || is_symlink(path)) return delete_tree(path, dirs) == 0;
  return remove_file(path, dirs) == 0;
}

namespace {

bool prune_below(const char* dir, const std::string& relative, const keep_set& keep,
                 dir_syncs& dirs) {
  dir_listing listing;
  if (list_dir(dir, listing) != 0) return false;
  bool ok = true;
  for (const dir_entry& entry : listing.entries) {
    std::string rel = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (keep.kept(rel)) continue;
    path_buf path;
    path_join(dir, entry.name, path.data);
    if (!keep.leads_to_kept(rel)) {
      // The removal stands before ok in the expression, so an earlier failure does not
      // short-circuit it.
      ok = remove_entry(path, entry.is_dir, dirs) && ok;
    } else if (entry.is_dir && !is_symlink(path)) {
      ok = prune_below(path, rel, keep, dirs) && ok;
    }
  }
  return ok;
}

}  // namespace

bool prune_tree(const char* dir, const keep_set& keep, dir_syncs& dirs) {
  if (is_symlink(dir)) return true;
  return prune_below(dir, "", keep, dirs);
}

}  // namespace quendral
