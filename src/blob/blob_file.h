// The file of one stored blob, blobs/sha256/<p>/<hex>: finding it from a
// digest and removing it, for the calls that query or delete blobs.
#pragma once

#include "core/paths.h"

namespace quendral {

class dir_syncs;

// Checks the ready flag and the form of the digest, then builds the path of
// its blob file. On failure the message is set.
bool resolve_blob(const char* digest, path_buf& path);

// Whether the blob file at path is there; "blob not found: <digest>" if not.
bool require_blob_file(const char* digest, const path_buf& path);

// Removes the blob file at path, and its prefix directory once that is
// empty, recording both directories in dirs for the caller to sync.
// "remove failed" when the file cannot be removed.
bool remove_blob_file(const char* digest, const path_buf& path, dir_syncs& dirs);

}  // namespace quendral
