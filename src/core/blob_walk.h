// The blob store as the walks see it: blobs/sha256/<p>/<file>. A prefix is a
// directory directly in blobs/sha256; a symbolic link in a prefix's place
// leads out of the store, so what it leads to is foreign and never walked.
// The files of a prefix are its entries that are not directories; which
// names count as blobs is each caller's own test.
#pragma once

#include <string>

#include "core/dir_files.h"
#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

// Lists blobs/sha256 into listing and its path into dir; 0, or -1 with
// errno set.
int list_blob_store(path_buf& dir, dir_listing& listing);

// True for an entry of blobs/sha256 that is a prefix directory.
bool is_blob_prefix_entry(const dir_entry& entry);

// Calls visit(const char* prefix_dir) for each prefix directory in
// directory order while it returns true. False when blobs/sha256 cannot be
// listed.
template <class Visit>
bool for_each_blob_prefix(Visit&& visit) {
  path_buf store;
  dir_listing prefixes;
  if (list_blob_store(store, prefixes) != 0) return false;
  path_buf dir;
  for (const dir_entry& prefix : prefixes.entries) {
    if (!is_blob_prefix_entry(prefix)) continue;
    path_join(store, prefix.name, dir.data);
    if (!visit(dir.c_str())) break;
  }
  return true;
}

// Lists one prefix directory and calls visit(const std::string& name,
// const char* path) for each of its files in directory order while it
// returns true. False when the directory cannot be listed.
template <class Visit>
bool for_each_blob_file(const char* prefix_dir, Visit&& visit) {
  return for_each_file_in(prefix_dir, visit);
}

}  // namespace quendral
