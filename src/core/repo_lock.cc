#include "core/repo_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include <quendral/sha256.h>

#include "core/fs.h"
#include "core/paths.h"
#include "core/validate.h"

namespace quendral {

namespace {

// root/_locks/<sha256 of the name>: a fixed-length file name whatever the
// repository name holds, outside every directory that a walk looks at.
void lock_path(const char* repo_name, char* out) {
  sha256_ctx ctx;
  std::uint8_t hash[32];
  sha256_init(&ctx);
  sha256_update(&ctx, repo_name, std::strlen(repo_name));
  sha256_final(&ctx, hash);
  char hex[65];
  bin_to_hex(hash, hex);
  root_path(out, "_locks", hex);
}

int open_lock_file(const char* path) {
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 || errno != ENOENT) return fd;
  path_buf dir;
  root_path(dir.data, "_locks");
  if (mkdirs(dir) != 0) return -1;
  return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

repo_lock::repo_lock(const char* repo_name, mode how) {
  path_buf path;
  lock_path(repo_name, path.data);
  unique_fd fd(open_lock_file(path));
  if (!fd) return;
  int op = how == mode::exclusive ? LOCK_EX : LOCK_SH;
  while (::flock(fd.get(), op) != 0) {
    if (errno != EINTR) return;
  }
  fd_ = std::move(fd);
}

}  // namespace quendral
