/*
 * Lists the blob store's directory and tells which of its entries are prefix directories.
 */
#include "core/blob_walk.h"

namespace quendral {

int list_blob_store(path_buf& dir, dir_listing& listing) {
  blob_store_dir(dir.data);
  return list_dir(dir, listing);
}

bool is_blob_prefix_entry(const dir_entry& entry) { return entry.is_dir && !entry.is_link; }

}  // namespace quendral
