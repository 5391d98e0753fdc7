#include "core/repo_lock.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>


#include "core/fs.h"
#include "core/paths.h"
#include "core/validate.h"

namespace quendral {

namespace {

// root/_locks/<sha256 of the key>: a fixed-length file name whatever the
// repository name holds, outside every directory that a walk looks at. The
// key of a repository lock is the name; that of a tree lock is the name and
// a "/", which ends no repository name.
void lock_path(std::string_view key, char* out) {
  char hex[65];
  sha256_hex(key, hex);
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

bool lock_fd(int fd, repo_lock::mode how) {
  int op = how == repo_lock::mode::exclusive ? LOCK_EX : LOCK_SH;
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The descriptor of the lock file at path, locked in the given mode; none
// when the file cannot be opened or locked.
unique_fd acquire(const char* path, repo_lock::mode how, bool create) {
  unique_fd fd(create ? open_lock_file(path) : ::open(path, O_RDWR | O_CLOEXEC));
  if (fd && !lock_fd(fd.get(), how)) fd.reset();
  return fd;
}

}  // namespace

repo_lock::repo_lock(const char* repo_name, mode how, bool create) {
  path_buf path;
  lock_path(repo_name, path.data);
  fd_ = acquire(path, how, create);
}

repo_change_lock::repo_change_lock(const char* repo_name, reach what) {
  std::string_view name(repo_name);
  path_buf path;
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    lock_path(name.substr(0, slash + 1), path.data);
    held_.push_back(acquire(path, repo_lock::mode::shared, true));
  }
  if (what == reach::repository) {
    lock_path(std::string(name) + "/", path.data);
    held_.push_back(acquire(path, repo_lock::mode::exclusive, true));
  }
  lock_path(name, path.data);
  held_.push_back(acquire(path, repo_lock::mode::exclusive, true));
}

// root/_locks/blobs: no repository lock has a name of that form.
blob_claim_lock::blob_claim_lock(repo_lock::mode how) : how_(how) {
  path_buf path;
  root_path(path.data, "_locks", "blobs");
  fd_ = acquire(path, how, true);
}

void blob_claim_lock::yield() {
  if (!fd_) return;
  ::flock(fd_.get(), LOCK_UN);
  sched_yield();
  if (!lock_fd(fd_.get(), how_)) fd_.reset();
}

}  // namespace quendral
