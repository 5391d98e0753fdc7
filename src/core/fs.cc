#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/context.h"
#include "core/durable.h"
#include "core/paths.h"
#include "core/stale.h"
#include "core/unique_fd.h"

namespace quendral {

namespace {

// Reads until count bytes or the end of the file. Returns the number read,
// or -1 on a read error.
std::int64_t read_fully(int fd, char* buf, std::uint64_t count) {
  std::uint64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, buf + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace

file_info stat_path(const char* path) {
  file_info info;
  struct stat st;
  if (retry_stale_at(path, [&] { return ::stat(path, &st); }) != 0) {
    info.error = errno;
    return info;
  }
  info.exists = true;
  info.is_reg = S_ISREG(st.st_mode);
  info.is_dir = S_ISDIR(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mtime = st.st_mtime;
  return info;
}

bool is_regular_file(const char* path) { return stat_path(path).is_reg; }
bool is_directory(const char* path) { return stat_path(path).is_dir; }

bool is_symlink(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

int read_file_once(const char* path, char* buf, std::uint64_t buf_size, std::uint64_t* out_len,
                   std::uint64_t* out_inode = nullptr) {
  unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  if (out_inode != nullptr) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -1;
    *out_inode = static_cast<std::uint64_t>(st.st_ino);
  }
  std::int64_t n = read_fully(fd.get(), buf, buf_size - 1);
  if (n < 0) return -1;
  buf[n] = '\0';
  if (out_len != nullptr) *out_len = static_cast<std::uint64_t>(n);
  return 0;
}

int read_file_alloc_once(const char* path, file_bytes& out) {
  unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return -1;
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kReadAllocCap) {
    errno = EFBIG;
    return -1;
  }
  std::unique_ptr<char[]> data(new (std::nothrow) char[size + 1]);
  if (!data) {
    errno = ENOMEM;
    return -1;
  }
  std::int64_t n = read_fully(fd.get(), data.get(), size);
  if (n < 0) return -1;
  data[n] = '\0';
  out.data = std::move(data);
  out.len = static_cast<std::uint64_t>(n);
  return 0;
}

}  // namespace

// A file that another client of a network file system replaced fails with
// ESTALE, at the open or at the first read, until it is looked up again.
int read_file(const char* path, char* buf, std::uint64_t buf_size, std::uint64_t* out_len) {
  return retry_stale_at(path, [&] { return read_file_once(path, buf, buf_size, out_len); });
}

int read_file_inode(const char* path, char* buf, std::uint64_t buf_size, std::uint64_t* out_len,
                    std::uint64_t& out_inode) {
  return read_file_once(path, buf, buf_size, out_len, &out_inode);
}

int read_file_alloc(const char* path, file_bytes& out) {
  return retry_stale_at(path, [&] { return read_file_alloc_once(path, out); });
}

int write_file(const char* path, const void* data, std::uint64_t len, dir_syncs& dirs) {
  staged_file file;
  if (file.write(path, {static_cast<const char*>(data), static_cast<std::size_t>(len)}) != 0 ||
      file.sync() != 0)
    return -1;
  return file.publish(dirs);
}

int write_file(const char* path, const void* data, std::uint64_t len) {
  dir_syncs dirs;
  if (write_file(path, data, len, dirs) != 0) return -1;
  return dirs.flush() ? 0 : -1;
}

int write_file_unsynced(const char* path, const void* data, std::uint64_t len) {
  staged_file file;
  if (file.write(path, {static_cast<const char*>(data), static_cast<std::size_t>(len)}, false) != 0)
    return -1;
  return file.publish();
}

int remove_file(const char* path) {
  if (!is_regular_file(path)) return 0;
  return ::unlink(path) == 0 || errno == ENOENT ? 0 : -1;
}

int remove_file(const char* path, dir_syncs& dirs) {
  if (!is_regular_file(path)) return 0;
  if (::unlink(path) == 0) {
    dirs.entry_changed(path);
    return 0;
  }
  return errno == ENOENT ? 0 : -1;
}

namespace {

// Failures to examine a name that still say what it is not: gone, a path
// through a non-directory, or a chain of links that never ends.
bool absent_errno(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

// Fills the kind of an entry that readdir did not name as a directory.
void examine_entry(int dfd, const char* name, unsigned char d_type, dir_entry& entry) {
  struct stat st;
  if (d_type == DT_UNKNOWN) {
    if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.unexamined = !absent_errno(errno);
      return;
    }
    entry.is_dir = S_ISDIR(st.st_mode);
    if (!S_ISLNK(st.st_mode)) return;
  } else if (d_type != DT_LNK) {
    return;
  }
  entry.is_link = 1;
  if (::fstatat(dfd, name, &st, 0) == 0) {
    entry.is_dir = S_ISDIR(st.st_mode);
  } else {
    entry.unexamined = !absent_errno(errno);
  }
}

int read_entries(const char* path, dir_listing& listing) {
  unique_dir dir(::opendir(path));
  if (!dir) return -1;
  int dfd = ::dirfd(dir.get());
  struct stat self;
  if (::fstat(dfd, &self) != 0) return -1;
  listing.dev = static_cast<std::uint64_t>(self.st_dev);
  listing.ino = static_cast<std::uint64_t>(self.st_ino);
  // readdir reports an error only through errno: a listing cut short by one
  // must not pass for a complete one.
  errno = 0;
  while (struct dirent* ent = ::readdir(dir.get())) {
    const char* name = ent->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    dir_entry entry;
    entry.name.assign(name, strnlen(name, 511));
    if (ent->d_type == DT_DIR) {
      entry.is_dir = 1;
    } else {
      examine_entry(dfd, name, ent->d_type, entry);
    }
    listing.entries.push_back(std::move(entry));
    errno = 0;
  }
  return errno == 0 ? 0 : -1;
}

}  // namespace

int list_dir(const char* path, dir_listing& listing) {
  listing.entries.clear();
  listing.count = 0;
  listing.truncated = 0;
  listing.dev = listing.ino = 0;
  // A directory that another client of a network file system removed and
  // made again fails with ESTALE until it is looked up again.
  auto read_all = [&] {
    listing.entries.clear();
    return read_entries(path, listing);
  };
  if (retry_stale(read_all) != 0) {
    int saved = errno;
    listing.entries.clear();
    errno = saved;
    return -1;
  }
  listing.count = static_cast<int>(listing.entries.size());
  return 0;
}

void refresh_entries(const char* dir) {
  dir_listing listing;
  list_dir(dir, listing);
}

int refresh_attributes(const char* path) {
  return ::lchown(path, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
}

void refresh_parent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return;
  char parent[kPathCapacity];
  std::size_t len = static_cast<std::size_t>(slash - path);
  std::memcpy(parent, path, len);
  parent[len] = '\0';
  refresh_entries(parent);
}

namespace {

// mkdir; a directory made records its parent in dirs, when given.
int make_dir(const char* path, dir_syncs* dirs) {
  if (::mkdir(path, 0755) != 0) return -1;
  if (dirs != nullptr) dirs->entry_changed(path);
  return 0;
}

int make_one_dir(const char* path, dir_syncs* dirs) {
  if (make_dir(path, dirs) == 0 || errno == EEXIST) return 0;
  return is_directory(path) ? 0 : -1;
}

// Creates the parents of path (which is writable scratch) from the top.
int make_parents(char* path, dir_syncs* dirs) {
  for (char* p = path + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    int rc = make_one_dir(path, dirs);
    *p = '/';
    if (rc != 0) return -1;
  }
  return 0;
}

}  // namespace

// Another process may remove an emptied directory on the way (deleting a
// neighbouring repository, or the last blob of a prefix) while this one
// creates below it; the creation then starts again, a few times.
constexpr int kMkdirsAttempts = 8;

int mkdirs(const char* path, dir_syncs* dirs) {
  std::size_t len = std::strlen(path);
  if (len == 0 || len >= kPathCapacity) return -1;
  for (int attempt = 0; attempt < kMkdirsAttempts; ++attempt) {
    if (make_dir(path, dirs) == 0 || errno == EEXIST) return 0;
    if (errno != ENOENT) return is_directory(path) ? 0 : -1;
    char work[kPathCapacity];
    std::memcpy(work, path, len + 1);
    if (make_parents(work, dirs) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

int delete_tree(const char* path) {
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return ::unlink(path) == 0 ? 0 : -1;
  bool failed = false;
  {
    unique_dir dir(::opendir(path));
    if (!dir) return -1;
    // The child path lives on the heap: a tree can nest as deep as a path
    // can name, and each level keeps only a small frame on the stack.
    std::string child;
    while (struct dirent* ent = ::readdir(dir.get())) {
      const char* name = ent->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      child.assign(path).append("/").append(name);
      // A cut path would name another entry, perhaps an ancestor: leave it.
      if (child.size() >= kPathCapacity) {
        failed = true;
        continue;
      }
      struct stat cst;
      if (::lstat(child.c_str(), &cst) == 0 && S_ISDIR(cst.st_mode)) {
        failed |= delete_tree(child.c_str()) != 0;
      } else {
        failed |= ::unlink(child.c_str()) != 0;
      }
    }
  }
  if (::rmdir(path) != 0) return -1;
  return failed ? -1 : 0;
}

int delete_tree(const char* path, dir_syncs& dirs) {
  if (delete_tree(path) != 0) return -1;
  dirs.entry_changed(path);
  return 0;
}

int remove_dir(const char* path) { return ::rmdir(path); }

int remove_dir(const char* path, dir_syncs& dirs) {
  if (::rmdir(path) != 0) return -1;
  dirs.entry_changed(path);
  return 0;
}

int rename_path(const char* from, const char* to) { return ::rename(from, to); }

int rename_path(const char* from, const char* to, dir_syncs& dirs) {
  if (::rename(from, to) != 0) return -1;
  dirs.entry_changed(from);
  dirs.entry_changed(to);
  return 0;
}

int create_exclusive(const char* path) {
  unique_fd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return -1;
  return fd.close() ? 0 : -1;
}

int touch_path(const char* path) {
  return retry_stale_at(path, [&] { return ::utimensat(AT_FDCWD, path, nullptr, 0); });
}

bool write_fully(int fd, const char* data, std::uint64_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace quendral
