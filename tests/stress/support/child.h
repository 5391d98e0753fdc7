// Child processes forked from a test. Each runs one function with its own
// copy of the library state and ends with _exit, so that no code of the
// test framework runs twice. A child that is still running when its handle
// goes is killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace quendral_stress {

class child {
 public:
  // Forks; the child runs body and exits with its result (99 when it
  // throws).
  static child spawn(const std::function<int()>& body);

  child(child&& other) noexcept;
  child& operator=(child&& other) = delete;
  child(const child&) = delete;
  ~child();

  pid_t pid() const { return pid_; }
  // Sends SIGKILL and reaps the child.
  void kill_now();
  // Waits for the child to exit, killing it when timeout passes first.
  // Returns its exit code, or -1 when it ended by a signal or was killed.
  int wait_for(std::chrono::milliseconds timeout);

 private:
  explicit child(pid_t pid) : pid_(pid) {}
  int reap();

  pid_t pid_ = -1;
};

}  // namespace quendral_stress
