#include "blob/uploads.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <quendral/reg_storage.h>

#include "blob/claims.h"
#include "blob/upload_lock.h"
#include "core/api_guard.h"
#include "core/context.h"
#include "core/digest_text.h"
#include "core/durable.h"
#include "core/fresh.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/repo_lock.h"
#include "core/validate.h"

namespace quendral {

namespace {

// Checks the ready flag and the form of the id, then builds the path of its
// upload file.
bool resolve_upload(const char* upload_uuid, path_buf& path) {
  if (!require_ready()) return false;
  if (!uuid_valid(upload_uuid)) {
    set_error(REG_ERROR_INVALID, "invalid upload uuid");
    return false;
  }
  upload_path(upload_uuid, path.data);
  return true;
}

// Any offset: the bytes go at the end, wherever it is.
constexpr std::int64_t kAnyOffset = -1;

// Appends under the upload's lock, so that the offset seen is the one
// written at: two appends meant for the same offset cannot both land.
int append_chunk(const char* upload_uuid, std::int64_t offset, const void* data,
                 std::uint64_t data_len) {
  if (upload_uuid == nullptr || data == nullptr) {
    set_error(REG_ERROR_INVALID, "upload_uuid/data is NULL");
    return -1;
  }
  path_buf path;
  if (!resolve_upload(upload_uuid, path)) return -1;
  unique_fd fd;
  switch (lock_upload_file(path, O_WRONLY | O_APPEND, fd)) {
    case upload_lock_status::held: break;
    case upload_lock_status::missing:
      set_error(REG_ERROR_NOT_FOUND, "upload not found: %s", upload_uuid);
      return -1;
    case upload_lock_status::failed:
      set_error(REG_ERROR_STORAGE, "write error appending chunk");
      return -1;
  }
  if (offset != kAnyOffset) {
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) {
      set_error(REG_ERROR_STORAGE, "write error appending chunk");
      return -1;
    }
    if (held.st_size != offset) {
      set_error(REG_ERROR_INVALID, "chunk out of order: the upload holds %lld bytes",
                static_cast<long long>(held.st_size));
      return -1;
    }
  }
  bool written = write_fully(fd.get(), static_cast<const char*>(data), data_len);
  if (!fd.close() || !written) {
    set_error(REG_ERROR_STORAGE, "write error appending chunk");
    return -1;
  }
  return 0;
}

int upload_size(const char* upload_uuid, std::int64_t* out_bytes) {
  if (upload_uuid == nullptr || out_bytes == nullptr) {
    set_error(REG_ERROR_INVALID, "upload_uuid/out_bytes is NULL");
    return -1;
  }
  path_buf path;
  if (!resolve_upload(upload_uuid, path)) return -1;
  file_info info = stat_path(path);
  if (!info.exists || info.size < 0) {
    set_error(REG_ERROR_NOT_FOUND, "upload not found: %s", upload_uuid);
    return -1;
  }
  *out_bytes = info.size;
  return 0;
}

int cancel_upload(const char* upload_uuid) {
  if (upload_uuid == nullptr) {
    set_error(REG_ERROR_INVALID, "upload_uuid is NULL");
    return -1;
  }
  path_buf path;
  if (!resolve_upload(upload_uuid, path)) return -1;
  if (remove_file(path) != 0) {
    set_error(REG_ERROR_STORAGE, "cancel failed");
    return -1;
  }
  return 0;
}

// Hashes the upload file into "sha256:<hex>" and its size. False when it
// cannot be read.
bool hash_upload(int fd, char (&out_reference)[kDigestBufferSize], std::int64_t& out_size) {
  std::uint8_t hash[32];
  if (!hash_upload_file(fd, hash, out_size)) return false;
  char hex[kHexBufferSize];
  bin_to_hex(hash, hex);
  write_digest(hex, out_reference);
  return true;
}

// Another process can remove the prefix directory, with its last blob,
// between its creation and the rename; the rename is then tried again after
// creating the directory anew, a few times.
constexpr int kRenameAttempts = 8;

enum class stored_copy { none, same, damaged };

// What the blob store holds under the digest of a verified upload of size
// bytes: nothing, the same content (claimed, best effort: the push that
// names the blob claims it again), or a file of another size, which cannot
// hold the content its name says and is replaced. A blob that vanished
// before it could be claimed (a sweep took it) is not stored. The claim of
// a stored copy is made durable (recorded in dirs): the finish that
// acknowledges the blob promises it to the push for as long as a fresh
// blob is spared, power cut or not.
stored_copy find_stored(const path_buf& blob, const char* digest, std::int64_t size,
                        dir_syncs& dirs) {
  blob_claim_lock claim(repo_lock::mode::shared);
  file_info info = stat_path(blob);
  if (!info.is_reg) return stored_copy::none;
  if (info.size != size) return stored_copy::damaged;
  return claim_blob(digest, &dirs) == claim_result::gone ? stored_copy::none : stored_copy::same;
}

// Moves the verified upload file (open as fd) to the blob path, or drops
// it when the same content is stored already. Either way the blob comes
// out with a fresh modification time, so that a collection running now
// spares it for the manifest that is about to name it. The upload's data
// and that time are synced before the rename, and the prefix directory
// after it (with the blob store's directory when the prefix is new). The
// uploads directory is not: nothing there is synced (see start_upload).
bool store_verified(const path_buf& upload, int fd, const char* digest, std::int64_t size) {
  path_buf blob;
  blob_path_for_digest(digest, blob.data);
  dir_syncs dirs;
  if (find_stored(blob, digest, size, dirs) == stored_copy::same) {
    remove_file(upload);
    return flush_or_report(dirs);
  }
  path_buf prefix;
  blob_prefix_dir(digest, prefix.data);
  touch_path(upload);
  if (sync_fd(fd, true) != 0) {
    set_error(REG_ERROR_STORAGE, "cannot sync upload: %s", upload.data);
    return false;
  }
  // The rename replaces a damaged copy in one step.
  for (int attempt = 1;; ++attempt) {
    if (mkdirs(prefix, &dirs) != 0) {
      set_error(REG_ERROR_STORAGE, "mkdirs blob dir failed");
      return false;
    }
    if (rename_path(upload, blob) == 0) {
      dirs.entry_changed(blob.data);
      return flush_or_report(dirs);
    }
    bool missing = errno == ENOENT || errno == ESTALE;
    if (!missing || attempt == kRenameAttempts || !is_regular_file(upload)) break;
    // A client of a network file system may still know the directory that
    // another one removed: the next mkdirs must see it gone.
    refresh_parent(prefix);
  }
  set_error(REG_ERROR_STORAGE, "rename to CAS failed: %s", blob.data);
  return false;
}

int finish_upload(const char* upload_uuid, const char* expected_digest, char* out_digest) {
  if (expected_digest == nullptr || out_digest == nullptr || upload_uuid == nullptr) {
    set_error(REG_ERROR_INVALID, "NULL argument");
    return -1;
  }
  path_buf path;
  if (!resolve_upload(upload_uuid, path)) return -1;
  if (!digest_valid(expected_digest)) {
    set_error(REG_ERROR_INVALID, "invalid expected digest");
    return -1;
  }
  // Held until the upload file has been moved or removed, so that no append
  // lands in it after the hash.
  unique_fd locked;
  switch (lock_upload_file(path, O_RDONLY, locked)) {
    case upload_lock_status::held: break;
    case upload_lock_status::missing:
      set_error(REG_ERROR_NOT_FOUND, "upload not found: %s", upload_uuid);
      return -1;
    case upload_lock_status::failed:
      set_error(REG_ERROR_STORAGE, "hashing upload failed");
      return -1;
  }
  // The disk writes the data while it is hashed; the sync before the
  // rename then waits for what is left.
  start_writeback(locked.get());
  char computed[kDigestBufferSize];
  std::int64_t size = 0;
  if (!hash_upload(locked.get(), computed, size)) {
    set_error(REG_ERROR_STORAGE, "hashing upload failed");
    return -1;
  }
  if (std::strcmp(computed, expected_digest) != 0) {
    set_error(REG_ERROR_INVALID, "digest mismatch: expected %s, got %s", expected_digest, computed);
    remove_file(path);
    return -1;
  }
  if (!store_verified(path, locked.get(), expected_digest, size)) return -1;
  std::snprintf(out_digest, kDigestBufferSize, "%s", expected_digest);
  return 0;
}

}  // namespace

// Nothing in the uploads directory is synced: an open upload holds nothing
// acknowledged as stored. A cut may lose an upload or the end of its bytes
// (the client's next chunk or its finish then fails, and it starts the
// blob again; a finish never stores bytes that do not hash to the digest),
// or bring back one that was finished or cancelled (a stale upload, which a
// collection removes; finishing it again finds the blob stored).
int start_upload(char* out_upload_uuid, random_source source) {
  if (out_upload_uuid == nullptr) {
    set_error(REG_ERROR_INVALID, "out_upload_uuid is NULL");
    return -1;
  }
  if (!require_ready()) return -1;
  path_buf path;
  for (int draw = 0; draw < kUploadIdDraws; ++draw) {
    draw_upload_id(out_upload_uuid, source);
    upload_path(out_upload_uuid, path.data);
    if (create_exclusive(path) == 0) return 0;
    if (errno != EEXIST) break;
  }
  set_error(REG_ERROR_STORAGE, "cannot create upload file: %s", path.data);
  return -1;
}

}  // namespace quendral

using namespace quendral;

REG_EXPORT int reg_blob_start_upload(char* out_upload_uuid) {
  return api_guard(-1, [&] { return start_upload(out_upload_uuid, kernel_random); });
}

REG_EXPORT int reg_blob_append_chunk(const char* upload_uuid, const void* data,
                                     uint64_t data_len) {
  return api_guard(-1, [&] { return append_chunk(upload_uuid, kAnyOffset, data, data_len); });
}

REG_EXPORT int reg_blob_append_chunk_at(const char* upload_uuid, int64_t offset,
                                        const void* data, uint64_t data_len) {
  return api_guard(-1, [&] {
    if (offset < 0) {
      set_error(REG_ERROR_INVALID, "invalid offset");
      return -1;
    }
    return append_chunk(upload_uuid, offset, data, data_len);
  });
}

REG_EXPORT int reg_blob_upload_size(const char* upload_uuid, int64_t* out_bytes) {
  return api_guard(-1, [&] { return upload_size(upload_uuid, out_bytes); });
}

REG_EXPORT int reg_blob_cancel_upload(const char* upload_uuid) {
  return api_guard(-1, [&] { return cancel_upload(upload_uuid); });
}

REG_EXPORT int reg_blob_finish_upload(const char* upload_uuid, const char* expected_digest,
                                      char* out_digest) {
  return api_guard(-1, [&] { return finish_upload(upload_uuid, expected_digest, out_digest); });
}
