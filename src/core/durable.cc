#include "core/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/context.h"
#include "core/fs.h"
#include "core/paths.h"

namespace quendral {

bool s_sync = true;

namespace {

// The directory that holds path: what comes before its last "/", "/" for
// a name at the top, "." for a name without one.
std::string_view parent_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A file system that cannot sync a directory, or has nothing to sync
// (read-only), leaves nothing more to be done.
bool nothing_to_sync(int err) {
  return err == EINVAL || err == EROFS || err == ENOTSUP || err == ENOSYS;
}

// A directory that is gone (ESTALE: another client of a network file
// system removed it) took the change with it: its removal is its parent's.
int sync_dir(const std::string& dir) {
  unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno == ENOENT || errno == ESTALE ? 0 : -1;
  if (::fsync(fd.get()) == 0 || nothing_to_sync(errno)) return 0;
  return -1;
}

constexpr int kTempNameAttempts = 64;

// The next temporary name beside path (core/paths.h); each call of the
// process draws a new counter.
bool temp_name_for(const char* path, char* out) {
  static std::atomic<unsigned> counter{0};
  return write_temp_path(path, static_cast<long>(::getpid()), counter.fetch_add(1), out);
}

}  // namespace

void dir_syncs::changed(std::string_view dir) {
  if (!s_sync) return;
  auto [at, added] = seen_.emplace(dir);
  if (added) dirs_.push_back(*at);
}

void dir_syncs::entry_changed(std::string_view path) { changed(parent_of(path)); }

bool dir_syncs::flush() {
  std::vector<std::string> dirs = std::move(dirs_);
  dirs_.clear();
  seen_.clear();
  for (const std::string& dir : dirs) {
    if (sync_dir(dir) != 0) {
      failed_ = dir;
      return false;
    }
  }
  return true;
}

bool flush_or_report(dir_syncs& dirs) {
  if (dirs.flush()) return true;
  set_error(REG_ERROR_STORAGE, "cannot sync directory %s", dirs.failed_dir().c_str());
  return false;
}

int sync_fd(int fd, bool metadata) {
  if (!s_sync) return 0;
  int rc = metadata ? ::fsync(fd) : ::fdatasync(fd);
  return rc == 0 || nothing_to_sync(errno) ? 0 : -1;
}

void start_writeback(int fd) {
  if (s_sync) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int sync_path(const char* path) {
  if (!s_sync) return 0;
  unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return -1;
  return sync_fd(fd.get(), true);
}

staged_file::~staged_file() { discard(); }

void staged_file::discard() {
  fd_.reset();
  if (!temp_.empty() && !published_) {
    int saved = errno;
    ::unlink(temp_.c_str());
    errno = saved;
  }
  temp_.clear();
}

int staged_file::write(const char* path, std::string_view bytes, bool synced) {
  discard();
  published_ = false;
  // A temporary name left by a process that died with the same pid is
  // passed over by drawing the next name.
  char temp[kPathCapacity];
  unique_fd fd;
  for (int attempt = 0; attempt < kTempNameAttempts && !fd; ++attempt) {
    if (!temp_name_for(path, temp)) return -1;
    fd = unique_fd(::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return -1;
  }
  if (!fd) return -1;
  path_ = path;
  temp_ = temp;
  fd_ = std::move(fd);
  if (!write_fully(fd_.get(), bytes.data(), bytes.size())) {
    discard();
    return -1;
  }
  // The write-back starts now, so that the sync of each file staged for
  // one step waits for little more than the first.
  if (synced && !bytes.empty()) start_writeback(fd_.get());
  return 0;
}

int staged_file::sync() {
  if (!fd_) {
    errno = EBADF;
    return -1;
  }
  if (sync_fd(fd_.get()) != 0) return -1;
  return 0;
}

int staged_file::publish() {
  if (!fd_) {
    errno = EBADF;
    return -1;
  }
  // A failure reported only when the file is closed is a failed write.
  if (!fd_.close() || ::rename(temp_.c_str(), path_.c_str()) != 0) {
    discard();
    return -1;
  }
  published_ = true;
  return 0;
}

int staged_file::publish(dir_syncs& dirs) {
  if (publish() != 0) return -1;
  dirs.entry_changed(path_);
  return 0;
}

int sync_staged(std::span<staged_file* const> files, std::size_t* failed_index) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i]->sync() != 0) {
      if (failed_index != nullptr) *failed_index = i;
      return -1;
    }
  }
  return 0;
}

}  // namespace quendral
