// Holding the store's locks from a test, and waiting until another process
// is blocked on one: so that a race can be played in a fixed order.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "stress/support/child.h"

namespace quendral_stress {

// A child process that runs hold (which takes a lock and keeps it in its
// scope) and waits in it until release() or the end of the handle. The lock
// is held once the constructor returns. A child rather than the test
// itself, so that no process forked later shares the lock's descriptor.
class held_lock {
 public:
  // hold receives a function to call once its lock is held; that function
  // returns when the test releases it.
  explicit held_lock(const std::function<void(const std::function<void()>&)>& hold);
  ~held_lock();
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;

  bool held() const { return held_; }
  void release();

 private:
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  bool held_ = false;
  std::optional<child> holder_;
};

// Waits until some process is blocked waiting for a lock on the file at
// path (as /proc/locks shows it), or until timeout; true when one is.
bool wait_for_lock_waiter(const std::string& path,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until done() holds, or until timeout; true when it does.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace quendral_stress
