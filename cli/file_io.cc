/*
 * Wraps POSIX file calls; a failed open, read or write ends in fail with the path and the errno
 * text. Whole files are replaced through pending_file: its constructor opens a temporary file,
 * write_all fills it and commit renames it over the final path, so an error before the rename
 * leaves the old file as it was.
 */
#include "file_io.h"

#include "command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quendral::cli {

namespace {

// Reads errno, so nothing that could change it may run between the failed call and this one.
[[noreturn]] void fail_errno(const std::string& what, const std::string& path) {
  fail(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

void unique_fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<std::int64_t> regular_file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool dir_is_empty(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) fail_errno("cannot list", path);
  while (const dirent* e = ::readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return false;
  }
  return true;
}

unique_fd open_for_reading(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail_errno("cannot open", path);
  return fd;
}

std::size_t read_some(int fd, std::span<char> buf, const std::string& what) {
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) fail_errno("cannot read", what);
  }
}

void write_all(int fd, std::string_view bytes, const std::string& what) {
  // One write may take only part of the bytes, so the loop goes on with the rest.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno("cannot write", what);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_small_file(const std::string& path, std::int64_t max_bytes) {
  unique_fd fd = open_for_reading(path);
  std::string out;
  char buf[65536];
  while (std::size_t n = read_some(fd.get(), buf, path)) {
    // Tested before appending, so out never grows past the limit; exactly max_bytes still passes.
    if (static_cast<std::int64_t>(out.size() + n) > max_bytes) {
      fail(path + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    out.append(buf, n);
  }
  return out;
}

void make_dirs(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  // For a/b/c this tries a, a/b, then a/b/c; searching from pos + 1 steps over a leading slash.
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty() || is_dir(partial)) continue;
    // EEXIST is no failure when another process has just made the directory.
    if (::mkdir(partial.c_str(), 0755) != 0 && !(errno == EEXIST && is_dir(partial))) {
      fail_errno("cannot create directory", partial);
    }
  }
}

void write_file_atomically(const std::string& path, std::string_view bytes) {
  pending_file file(path);
  write_all(file.fd(), bytes, path);
  file.commit();
}

pending_file::pending_file(std::string path) : path_(std::move(path)) {
  std::size_t slash = path_.rfind('/');
  std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // In process 42, out/image gives out/.image.partial-42; staying in the same directory keeps the
  // rename within one file system.
  temp_ = path_.substr(0, base) + "." + path_.substr(base) + ".partial-" +
          std::to_string(::getpid());
  fd_ = unique_fd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd_.get() < 0) fail_errno("cannot create", temp_);
}

pending_file::~pending_file() {
  fd_.reset();
  if (!committed_) ::unlink(temp_.c_str());
}

void pending_file::commit() {
  // Released first so that the destructor cannot close it a second time. The result of close
  // matters because it can report a late write error. committed_ is set last, so a failure on the
  // way still has the temporary file removed.
  int fd = fd_.release();
  if (::close(fd) != 0) fail_errno("cannot write", path_);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) fail_errno("cannot rename", temp_);
  committed_ = true;
}

}  // namespace quendral::cli
