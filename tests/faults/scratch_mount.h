// A small tmpfs mounted for one test: small enough to fill up, and able to
// turn read-only and back. The mount lives in a mount namespace of the test
// process's own, so that it goes with the process however the test ends.
// Mounting needs root (or the right to mount); a test that cannot mount is
// skipped with the reason.
#pragma once

#include <cstddef>
#include <string>

#include "support/temp_store.h"

namespace quendral_fault {

class scratch_mount {
 public:
  scratch_mount(std::size_t bytes, std::size_t inodes);
  ~scratch_mount();
  scratch_mount(const scratch_mount&) = delete;
  scratch_mount& operator=(const scratch_mount&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed, when it did.
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }

  // Remounts read-only or writable; false when that fails.
  bool set_read_only(bool read_only);

  // Writes a filler file until the file system has no data page left, and,
  // when inodes is set, creates empty files until it has no inode left.
  void fill(bool inodes = false);
  // Gives back pages of the filler (4 KiB each).
  void give_back(int pages);
  // Removes the filler and the inode fillers.
  void release();

 private:
  quendral_test::temp_dir parent_;
  std::string path_;
  std::string options_;
  bool mounted_ = false;
  std::string reason_;
  int inode_fillers_ = 0;
};

}  // namespace quendral_fault
