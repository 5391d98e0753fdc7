/*
 * Runs a function in a forked process and turns the way it ends into an exit code for the parent.
 * The stored pid is the only state: it is positive while a child is still to be reaped and -1
 * after reaping or a move, which keeps a child from being signalled or reaped twice.
 */
#include "stress/support/child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

namespace quendral_stress {

child child::spawn(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child never leaves this branch: an exception is swallowed with code still 99, and _exit
  // skips the exit handlers and stdio buffers copied from the parent.
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return child(pid);
}

child::child(child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

child::~child() {
  if (pid_ > 0) kill_now();
}

int child::reap() {
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR tries again.
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void child::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap();
}

int child::wait_for(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, so the loop polls about every 2 ms until the
    // deadline.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill_now();
  return -1;
}

}  // namespace quendral_stress
