// Owning wrappers of a file descriptor and a directory stream.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <utility>

namespace quendral {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor and reports whether close succeeded.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

class unique_dir {
 public:
  explicit unique_dir(DIR* dir) : dir_(dir) {}
  // Keeps errno: a failure met while reading the stream is what callers
  // report, not what closing it said.
  ~unique_dir() {
    if (dir_ == nullptr) return;
    int saved = errno;
    ::closedir(dir_);
    errno = saved;
  }
  unique_dir(const unique_dir&) = delete;
  unique_dir& operator=(const unique_dir&) = delete;

  DIR* get() const { return dir_; }
  explicit operator bool() const { return dir_ != nullptr; }

 private:
  DIR* dir_;
};

}  // namespace quendral
