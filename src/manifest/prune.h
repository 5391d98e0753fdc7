// Pruning a directory tree down to a set of paths that must stay in place,
// untouched: everything else below the directory is removed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace quendral {

class dir_syncs;

// Paths relative to the pruned directory ("a/b/c"), each with the
// directories that lead to it.
class keep_set {
 public:
  void add(std::string_view relative);
  bool empty() const { return kept_.empty(); }
  bool kept(const std::string& relative) const { return kept_.contains(relative); }
  bool leads_to_kept(const std::string& relative) const { return ways_.contains(relative); }

 private:
  std::unordered_set<std::string> kept_;
  std::unordered_set<std::string> ways_;
};

// Removes every entry below dir that is neither kept nor on the way to a
// kept path. A symbolic link on the way is kept as it is, and never
// followed. Returns false when something that should go could not be
// removed; the walk goes on past such failures.
// Each directory that lost an entry is recorded in dirs.
bool prune_tree(const char* dir, const keep_set& keep, dir_syncs& dirs);

// Removes one directory entry: a directory with everything in it, a
// symbolic link as a link, a regular file. Its directory is recorded in
// dirs.
bool remove_entry(const char* path, bool is_dir, dir_syncs& dirs);

}  // namespace quendral
