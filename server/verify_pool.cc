#include "verify_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include "htpasswd.h"

namespace quendral::server {

namespace {

constexpr int kCheckNice = 19;

}  // namespace

verify_pool::verify_pool(int threads, std::size_t max_waiting) : max_waiting_(max_waiting) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

verify_pool::~verify_pool() {
  std::deque<job> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(waiting_);
  }
  wake_.notify_all();
  for (job& j : left) j.done(false);
  for (std::thread& t : threads_) t.join();
}

bool verify_pool::has_room() {
  std::lock_guard lock(mutex_);
  return !stopping_ && waiting_.size() < max_waiting_;
}

bool verify_pool::submit(job j) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && waiting_.size() < max_waiting_) {
      waiting_.push_back(std::move(j));
      wake_.notify_one();
      return true;
    }
  }
  j.done(false);
  return false;
}

void verify_pool::run() {
  // Checks yield the processor to the event loop and to the other work of
  // the machine: a stream of wrong passwords slows the checks, not the
  // requests of users already logged in.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kCheckNice);
  while (true) {
    job j;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      j = std::move(waiting_.front());
      waiting_.pop_front();
    }
    bool matched = bcrypt_matches(j.hash, j.password);
    std::fill(j.password.begin(), j.password.end(), '\0');
    j.done(matched);
  }
}

}  // namespace quendral::server
