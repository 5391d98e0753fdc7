/*
 * Puts processes into a known order around file locks. One part parks a forked child inside a held
 * lock and steers it through two pipes, one saying that the lock is held and one telling the child
 * to let go. The other part polls the kernel's lock table until some process is blocked on a given
 * file.
 */
#include "stress/support/lock_waits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

namespace quendral_stress {

held_lock::held_lock(const std::function<void(const std::function<void()>&)>& hold) {
  if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
  const int ready = ready_[1];
  const int go = go_[0];
  holder_.emplace(child::spawn([&hold, ready, go] {
    hold([ready, go] {
      char byte = 1;
      if (::write(ready, &byte, 1) != 1) return;
      if (::read(go, &byte, 1) < 0) return;
    });
    return 0;
  }));
  // Only the holder writes: a holder that ends before holding closes its
  // end, and so does this process, so that the read sees the end.
  ::close(ready_[1]);
  ready_[1] = -1;
  char byte = 0;
  // One byte means the lock is held; end of file means that the holder ended without getting that
  // far, and held_ stays false.
  held_ = ::read(ready_[0], &byte, 1) == 1;
}

void held_lock::release() {
  // A second call, such as the destructor's after an explicit release, finds the pipe closed and
  // does nothing.
  if (go_[1] < 0) return;
  char byte = 1;
  // Waiting for the child to end, or killing it after 30 seconds, means that its lock is gone when
  // this returns.
  if (::write(go_[1], &byte, 1) == 1 && holder_) holder_->wait_for(std::chrono::seconds(30));
  for (int* p : {ready_, go_}) {
    for (int i : {0, 1})
      if (p[i] >= 0) ::close(p[i]);
    p[0] = p[1] = -1;
  }
}

held_lock::~held_lock() { release(); }

// The condition is tested before the clock, so even a zero timeout gives it one try.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Returns false at once when path cannot be examined, since the inode is what identifies the file
// in the table. Only blocked entries carry the "->" mark, so a process that merely holds the lock
// does not match.
bool wait_for_lock_waiter(const std::string& path, std::chrono::milliseconds timeout) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // "1: -> FLOCK  ADVISORY  READ 4242 00:2d:1234 0 EOF": a waiter on inode 1234.
  const std::regex waiter("-> \\S+ +\\S+ +\\S+ +\\d+ [0-9a-f]+:[0-9a-f]+:(\\d+) .*");
  const std::string inode = std::to_string(st.st_ino);
  return wait_until(
      [&] {
        std::ifstream locks("/proc/locks");
        std::smatch m;
        for (std::string line; std::getline(locks, line);)
          if (std::regex_search(line, m, waiter) && m[1] == inode) return true;
        return false;
      },
      timeout);
}

}  // namespace quendral_stress
