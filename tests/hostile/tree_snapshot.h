// A record of everything below a directory, fine enough to show any write:
// each entry's kind, size, inode, modification time and, for files, content.
// After age_tree, a file replaced by an identical one, or a directory in
// which a temporary entry came and went, differs from its earlier record.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/temp_store.h"

namespace quendral_test {

struct tree_entry {
  std::string kind;
  std::string content;
  long long size = 0;
  unsigned long long inode = 0;
  long long mtime_ns = 0;
  bool operator==(const tree_entry&) const = default;
};

using tree_snapshot = std::map<std::string, tree_entry>;

inline tree_entry tree_entry_of(const std::filesystem::path& path) {
  struct stat st {};
  tree_entry entry;
  if (lstat(path.c_str(), &st) != 0) return entry;
  entry.kind = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
  entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<long long>(st.st_size);
  entry.inode = st.st_ino;
  entry.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  if (S_ISREG(st.st_mode)) entry.content = read_text(path.string());
  return entry;
}

// The root itself is recorded as ".".
inline tree_snapshot snapshot_tree(const std::string& root) {
  tree_snapshot tree{{".", tree_entry_of(root)}};
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    tree.emplace(std::filesystem::relative(e.path(), root).string(), tree_entry_of(e.path()));
  }
  return tree;
}

// Sets the modification time of every entry to a fixed time long past, so
// that a later write to any of them, within the same clock tick too, shows.
inline void age_tree(const std::string& root) {
  const struct timespec past[2] = {{978307200, 0}, {978307200, 0}};
  utimensat(AT_FDCWD, root.c_str(), past, AT_SYMLINK_NOFOLLOW);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    utimensat(AT_FDCWD, e.path().c_str(), past, AT_SYMLINK_NOFOLLOW);
  }
}

// The entries that were added, removed or changed, one per line.
inline std::string tree_changes(const tree_snapshot& before, const tree_snapshot& after) {
  std::ostringstream out;
  for (const auto& [path, entry] : before) {
    auto it = after.find(path);
    if (it == after.end())
      out << "removed " << path << "\n";
    else if (!(it->second == entry))
      out << "changed " << path << "\n";
  }
  for (const auto& [path, entry] : after) {
    if (!before.contains(path)) out << "added " << path << "\n";
  }
  return out.str();
}

}  // namespace quendral_test
