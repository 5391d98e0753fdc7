// The files of one directory: its entries that are not directories,
// following symbolic links (a link to a file is a file; a link that leads
// nowhere, or to a place that cannot be examined, is one too).
#pragma once

#include <string>

#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

// Lists dir and calls visit(const std::string& name, const char* path) for
// each file in directory order while it returns true. False when dir cannot
// be listed.
template <class Visit>
bool for_each_file_in(const char* dir, Visit&& visit) {
  dir_listing listing;
  if (list_dir(dir, listing) != 0) return false;
  path_buf path;
  for (const dir_entry& entry : listing.entries) {
    if (entry.is_dir) continue;
    path_join(dir, entry.name, path.data);
    if (!visit(entry.name, path.c_str())) break;
  }
  return true;
}

}  // namespace quendral
