#include "core/fresh.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "core/paths.h"
#include "core/unique_fd.h"

namespace quendral {

namespace {

// What a FUSE file system that keeps no inode numbers of its own lists.
constexpr std::uint64_t kUnknownInode = 0xffffffff;

// An extended attribute that nothing sets. Clients do not keep what their
// servers answered about such a name, so asking for it goes to them.
constexpr const char* kUnsetAttribute = "user.quendral.unset";

// The inode number under which a listing of the directory of path shows
// its last component: 0 when the listing shows no such entry, nullopt when
// the directory cannot be listed.
std::optional<std::uint64_t> listed_inode(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return std::nullopt;
  path_buf parent;
  std::size_t len = static_cast<std::size_t>(slash - path);
  std::memcpy(parent.data, path, len);
  parent.data[len] = '\0';
  unique_dir dir(::opendir(parent));
  if (!dir) return std::nullopt;
  errno = 0;
  while (struct dirent* ent = ::readdir(dir.get())) {
    if (std::strcmp(ent->d_name, slash + 1) == 0) return static_cast<std::uint64_t>(ent->d_ino);
  }
  if (errno != 0) return std::nullopt;
  return 0;
}

}  // namespace

int ask_servers(const char* path) {
  return ::lgetxattr(path, kUnsetAttribute, nullptr, 0) >= 0 || errno == ENODATA ? 0 : -1;
}

fresh_wait::fresh_wait()
    : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(kFreshWaitMs)) {}

bool fresh_wait::again() {
  if (std::chrono::steady_clock::now() >= deadline_) return false;
  std::this_thread::sleep_for(pause_);
  pause_ = std::min(pause_ * 2, std::chrono::milliseconds(100));
  return true;
}

namespace {

// The read of the file that the servers hold under the name, asked for
// first (ask_servers). Held for what was read only when the name is still
// bound to the file opened (not a symbolic link, say). 0; 1 when the
// servers could not be asked this way, or the read is not theirs; -1 with
// errno set when the file cannot be read for a reason of its own.
int read_file_asked(const char* path, char* buf, std::uint64_t buf_size, std::uint64_t* out_len) {
  if (ask_servers(path) != 0) return 1;
  std::uint64_t opened = 0;
  if (read_file_inode(path, buf, buf_size, out_len, opened) != 0)
    return errno == ENOENT || errno == ESTALE ? 1 : -1;
  struct stat named {};
  return ::lstat(path, &named) == 0 && static_cast<std::uint64_t>(named.st_ino) == opened ? 0 : 1;
}

// Reads until the file opened is the one a listing of its directory shows.
int read_file_listed(const char* path, char* buf, std::uint64_t buf_size,
                     std::uint64_t* out_len) {
  fresh_wait wait;
  for (;;) {
    std::optional<std::uint64_t> listed = listed_inode(path);
    std::uint64_t opened = 0;
    int rc = read_file_inode(path, buf, buf_size, out_len, opened);
    // Done on agreement, on a failure that is not the cache's (a name that
    // neither the listing nor the open finds included), and when there is
    // nothing to hold the read against (a directory that cannot be listed).
    if (!listed || *listed == kUnknownInode) return rc;
    if (rc == 0 && *listed == opened) return 0;
    bool cached = rc == 0 || errno == ESTALE || (errno == ENOENT && *listed != 0);
    if (!cached) return rc;
    if (!wait.again()) {
      errno = ESTALE;
      return -1;
    }
  }
}

}  // namespace

int read_file_fresh(const char* path, char* buf, std::uint64_t buf_size, std::uint64_t* out_len) {
  int asked = read_file_asked(path, buf, buf_size, out_len);
  return asked <= 0 ? asked : read_file_listed(path, buf, buf_size, out_len);
}

}  // namespace quendral
