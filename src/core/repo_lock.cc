#include "core/repo_lock.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/statvfs.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/context.h"
#include "core/digest_text.h"
#include "core/fresh.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/validate.h"

namespace quendral {

namespace {

// Which of count files a key falls in: the first eight hex digits of its
// SHA-256, so that names spread evenly whatever they hold.
int file_index(std::string_view key, int count) {
  char hex[kHexBufferSize];
  sha256_hex(key, hex);
  unsigned long head = std::strtoul(std::string(hex, 8).c_str(), nullptr, 16);
  return static_cast<int>(head % static_cast<unsigned long>(count));
}

int tree_index(std::string_view name) {
  return file_index(std::string(name) + "/", kTreeLockFiles);
}

// Makes every lock file that is missing, all at once, so that a store
// which has run out of room or inodes can still lock what it has to.
void make_lock_files() {
  path_buf path;
  locks_dir(path.data);
  if (mkdirs(path) != 0) return;
  auto make = [&] { unique_fd(::open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644)); };
  for (int i = 0; i < kRepoLockFiles; ++i) {
    repo_lock_path(i, path.data);
    make();
  }
  for (int i = 0; i < kTreeLockFiles; ++i) {
    tree_lock_path(i, path.data);
    make();
  }
  blob_lock_path(path.data);
  make();
}

// flock needs no write access, so a lock file that another user made, or
// one on a store that has turned read-only, serves opened for reading.
int open_lock_file(const char* path, bool create) {
  int fd = -1;
  auto open_it = [&] {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? 0 : -1;
  };
  if (retry_stale_at(path, open_it) == 0 || !create || errno != ENOENT) return fd;
  make_lock_files();
  retry_stale_at(path, open_it);
  return fd;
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
  // A lock file that another client of a network file system made again
  // under the same name (a store removed and made anew) stays bound here
  // to the old file for about a second, and opening or locking it fails
  // with ESTALE meanwhile: it is opened anew until this client sees the new
  // file, for as long as a fresh read waits.
  unique_fd fd;
  retry_stale_wait(path, [&] {
    fd = unique_fd(open_lock_file(path, create));
    if (fd && lock_fd(fd.get(), how)) return 0;
    const int error = errno;
    fd.reset();
    errno = error;
    return -1;
  });
  return fd;
}

enum class want { none, shared, exclusive };

}  // namespace

void repo_lock_file(std::string_view repo_name, char* out_path) {
  repo_lock_path(file_index(repo_name, kRepoLockFiles), out_path);
}

void tree_lock_file(std::string_view name, char* out_path) {
  tree_lock_path(tree_index(name), out_path);
}

void prune_former_lock_files() {
  path_buf dir;
  locks_dir(dir.data);
  dir_listing listing;
  if (list_dir(dir, listing) != 0) return;
  for (const dir_entry& entry : listing.entries) {
    if (entry.is_dir || !is_former_lock_file_name(entry.name)) continue;
    path_buf path;
    path_join(dir, entry.name, path.data);
    remove_file(path);
  }
}

bool store_read_only() {
  struct statvfs fs {};
  return ::statvfs(s_root[0] == '\0' ? "/" : s_root, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

repo_lock::repo_lock(const char* repo_name, mode how, bool create) {
  path_buf path;
  repo_lock_file(repo_name, path.data);
  fd_ = acquire(path, how, create);
  if (!fd_) failed_ = (create || errno != ENOENT) && !store_read_only();
}

repo_change_lock::repo_change_lock(const char* repo_name, reach what) {
  std::string_view name(repo_name);
  std::array<want, kTreeLockFiles> trees{};
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    want& w = trees[static_cast<std::size_t>(tree_index(name.substr(0, slash)))];
    if (w == want::none) w = want::shared;
  }
  if (what == reach::repository) trees[static_cast<std::size_t>(tree_index(name))] = want::exclusive;
  path_buf path;
  auto take = [&](repo_lock::mode how) {
    unique_fd fd = acquire(path, how, true);
    if (fd) {
      held_.push_back(std::move(fd));
    } else if (!store_read_only()) {
      held_all_ = false;
    }
    return held_all_;
  };
  for (int i = 0; i < kTreeLockFiles; ++i) {
    want w = trees[static_cast<std::size_t>(i)];
    if (w == want::none) continue;
    tree_lock_path(i, path.data);
    if (!take(w == want::exclusive ? repo_lock::mode::exclusive : repo_lock::mode::shared)) {
      held_.clear();
      return;
    }
  }
  repo_lock_file(name, path.data);
  if (!take(repo_lock::mode::exclusive)) held_.clear();
}

bool repo_change_lock::require_held(const char* repo_name) const {
  if (held_all_) return true;
  set_error(REG_ERROR_STORAGE, "cannot lock repository %s", repo_name);
  return false;
}

blob_claim_lock::blob_claim_lock(repo_lock::mode how) : how_(how) {
  path_buf path;
  blob_lock_path(path.data);
  fd_ = acquire(path, how, true);
  held_ = fd_ || store_read_only();
}

void blob_claim_lock::yield() {
  if (!fd_) return;
  ::flock(fd_.get(), LOCK_UN);
  sched_yield();
  if (!lock_fd(fd_.get(), how_)) {
    fd_.reset();
    held_ = false;
  }
}

}  // namespace quendral
