// The figures of the storage statistics, each counted afresh from the tree.
// A directory that is missing or cannot be listed counts as empty.
#pragma once

#include <cstdint>

namespace quendral {

// Files (entries that are not directories, whatever their names) and the
// sum of their sizes. A file that cannot be examined is counted without
// adding to the bytes.
struct file_tally {
  std::int64_t count = 0;
  std::int64_t bytes = 0;
};

// The repositories that discovery finds.
std::int64_t count_repos();
// The tags with a readable link over all repositories.
std::int64_t count_tags();
// The files inside the prefix directories of blobs/sha256; files directly
// in blobs/sha256 and anything deeper are not blobs.
file_tally count_blobs();
// The files of the uploads directory.
file_tally count_uploads();

}  // namespace quendral
