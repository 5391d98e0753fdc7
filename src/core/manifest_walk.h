// The manifest bodies of one repository: the entries of its manifests
// directory that are not directories and are named by 64 hex digits, the
// digest of the body. A walk reads no body itself; each caller reads the
// ones it needs and decides what a body that cannot be read means.
#pragma once

#include <string>

#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

// A body met by a walk; valid during the visit only.
struct manifest_body {
  const std::string& hex;
  const char* path;
};

// Lists the manifests directory of the repository into listing and its path
// into dir. 0, or -1 with errno set (ENOENT when there is none).
int list_manifests(const char* repo_name, path_buf& dir, dir_listing& listing);

// True for an entry of a manifests directory that a write cut short left
// behind (a regular file of write_file's temporary naming; a symbolic link
// of that name is not the library's).
bool is_cut_write_entry(const dir_entry& entry);

// Calls body(const manifest_body&) for each body in directory order while it
// returns true, and temporary(const char* path) for each leftover of a cut
// write among them. True when the directory was listed, whether or not the
// walk was stopped; false with errno set (ENOENT when the repository has no
// manifests directory) when it was not.
template <class Body, class Temporary>
bool for_each_manifest_body(const char* repo_name, Body&& body, Temporary&& temporary) {
  path_buf dir;
  dir_listing listing;
  if (list_manifests(repo_name, dir, listing) != 0) return false;
  path_buf path;
  for (const dir_entry& entry : listing.entries) {
    if (is_cut_write_entry(entry)) {
      path_join(dir, entry.name, path.data);
      temporary(path.c_str());
      continue;
    }
    if (entry.is_dir || !is_manifest_body_name(entry.name)) continue;
    path_join(dir, entry.name, path.data);
    if (!body(manifest_body{entry.name, path.c_str()})) break;
  }
  return true;
}

template <class Body>
bool for_each_manifest_body(const char* repo_name, Body&& body) {
  return for_each_manifest_body(repo_name, body, [](const char*) {});
}

}  // namespace quendral
