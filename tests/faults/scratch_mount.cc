/*
 * Mounts a tmpfs with fixed limits on bytes and inodes, and can use them up and free them again.
 * The constructor first gives the process its own mount namespace; when a step fails it records
 * the reason and leaves the object unmounted. Filling and releasing share a filler file and a
 * directory of empty files.
 */
#include "faults/scratch_mount.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/unique_fd.h"

namespace quendral_fault {

namespace {

constexpr long kPage = 4096;

// Moves the process into a mount namespace of its own, once.
bool private_mounts(std::string& reason) {
  // -1 means not tried, 0 failed, 1 done. Later mounts reuse the answer and its reason.
  static int done = -1;
  static std::string why;
  if (done < 0) {
    // Without the recursive private mark, mounts made here could spread to the namespace the
    // process came from.
    done = ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!done) why = std::string("cannot make a mount namespace: ") + std::strerror(errno);
  }
  reason = why;
  return done == 1;
}

}  // namespace

scratch_mount::scratch_mount(std::size_t bytes, std::size_t inodes)
    : path_(parent_ / "mnt"),
      options_("size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(inodes) +
               ",mode=0755") {
  if (::geteuid() != 0) {
    reason_ = "mounting a tmpfs needs root";
    return;
  }
  if (!private_mounts(reason_)) return;
  ::mkdir(path_.c_str(), 0755);
  if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options_.c_str()) != 0) {
    reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

scratch_mount::~scratch_mount() {
  // Detaching works even while files on the mount are still open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool scratch_mount::set_read_only(bool read_only) {
  unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
  return ::mount(nullptr, path_.c_str(), nullptr, flags, options_.c_str()) == 0;
}

void scratch_mount::fill(bool inodes) {
  quendral::unique_fd fd(::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
  std::vector<char> page(kPage, 'f');
  while (fd && ::write(fd.get(), page.data(), page.size()) > 0) {
  }
  if (!inodes) return;
  ::mkdir((path_ + "/inodes").c_str(), 0755);
  while (true) {
    std::string name = path_ + "/inodes/" + std::to_string(inode_fillers_);
    // O_EXCL makes an existing name end the loop just like a lack of inodes, so the counter must
    // go on from the last file made.
    quendral::unique_fd f(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    if (!f) break;
    ++inode_fillers_;
  }
}

void scratch_mount::give_back(int pages) {
  std::string filler = path_ + "/filler";
  struct stat st {};
  if (::stat(filler.c_str(), &st) != 0) return;
  // From 10 pages (40960 bytes), giving back 3 leaves 28672; asking for more than there are
  // empties the file.
  off_t size = st.st_size - pages * kPage;
  if (::truncate(filler.c_str(), size < 0 ? 0 : size) != 0) return;
}

void scratch_mount::release() {
  std::error_code ec;
  std::filesystem::remove(path_ + "/filler", ec);
  std::filesystem::remove_all(path_ + "/inodes", ec);
  inode_fillers_ = 0;
}

}  // namespace quendral_fault
