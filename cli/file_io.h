// Plain file access for the tool's own files (layouts, blob copies). Every
// failure becomes a command_error naming the path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quendral::cli {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Size in bytes of a regular file; nullopt when there is none at path.
std::optional<std::int64_t> regular_file_size(const std::string& path);
bool is_dir(const std::string& path);
bool dir_is_empty(const std::string& path);

unique_fd open_for_reading(const std::string& path);
// Reads up to buf.size() bytes; 0 at the end of the file.
std::size_t read_some(int fd, std::span<char> buf, const std::string& what);
void write_all(int fd, std::string_view bytes, const std::string& what);
// Reads a whole file of at most max_bytes.
std::string read_small_file(const std::string& path, std::int64_t max_bytes);

void make_dirs(const std::string& path);
// Writes a whole file through a temporary file in the same directory.
void write_file_atomically(const std::string& path, std::string_view bytes);

// A file being written under a temporary name next to its final path; it is
// removed unless commit() renames it into place.
class pending_file {
 public:
  explicit pending_file(std::string path);
  ~pending_file();
  pending_file(const pending_file&) = delete;
  pending_file& operator=(const pending_file&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  void commit();

 private:
  std::string path_;
  std::string temp_;
  unique_fd fd_;
  bool committed_ = false;
};

}  // namespace quendral::cli
