#include "blob/upload_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include <quendral/sha256.h>

#include "core/fs.h"

namespace quendral {

namespace {

// Whether path still names the file that was opened as opened.
bool still_at(const char* path, const struct stat& opened) {
  struct stat named {};
  return ::stat(path, &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Finishing reads the upload in pieces of this size.
constexpr std::size_t kHashChunk = 65536;

// Whether an open that failed met something other than an upload file: a
// directory, a FIFO without a reader, nothing at all.
bool no_upload_file(const char* path) { return errno == ENOENT || !is_regular_file(path); }

}  // namespace

upload_lock_status lock_upload_file(const char* path, int flags, unique_fd& out) {
  // Opened without blocking on what is not a regular file; looked at once
  // it is open, which costs no lookup more.
  unique_fd fd(::open(path, flags | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return no_upload_file(path) ? upload_lock_status::missing : upload_lock_status::failed;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return upload_lock_status::failed;
  if (!S_ISREG(opened.st_mode)) return upload_lock_status::missing;
  if (::fcntl(fd.get(), F_SETFL, flags & ~O_ACCMODE) != 0) return upload_lock_status::failed;
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return upload_lock_status::failed;
  }
  if (!still_at(path, opened)) return upload_lock_status::missing;
  out = std::move(fd);
  return upload_lock_status::held;
}

bool hash_upload_file(int fd, std::uint8_t out_hash[32], std::int64_t& out_size) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::array<std::uint8_t, kHashChunk> chunk;
  out_size = 0;
  for (;;) {
    ssize_t n = ::pread(fd, chunk.data(), chunk.size(), out_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    sha256_update(&ctx, chunk.data(), static_cast<std::uint64_t>(n));
    out_size += n;
  }
  sha256_final(&ctx, out_hash);
  return true;
}

}  // namespace quendral
