// The lock that serialises the calls on one upload, so that an append can
// never write into an upload file that a finish has already hashed: an
// exclusive flock on the upload file, held by an append from its open to
// its close and by a finish from its hash to the rename into the blob
// store. An append or a finish that waited for the lock finds the upload
// gone when the other one finished or cancelled it meanwhile.
#pragma once

#include <cstdint>

#include "core/unique_fd.h"

namespace quendral {

enum class upload_lock_status { held, missing, failed };

// Opens the upload file at path with the given open flags and locks it
// exclusively into out. missing: there is no regular file at path, or it
// is no longer the file that was opened once the lock is held; failed: it
// cannot be opened or locked for another reason.
upload_lock_status lock_upload_file(const char* path, int flags, unique_fd& out);

// SHA-256 of the whole file behind fd, read from its start, and the number
// of bytes hashed. False on a read error.
bool hash_upload_file(int fd, std::uint8_t out_hash[32], std::int64_t& out_size);

}  // namespace quendral
