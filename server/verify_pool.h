// The threads that check passwords against bcrypt hashes, off the worker's
// event loop: a check takes milliseconds to seconds, and the loop serves
// every other connection of the worker meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quendral::server {

class verify_pool {
 public:
  struct job {
    std::string hash;
    std::string password;
    // Called on a pool thread with the result; with false, unchecked, when
    // the pool stops first.
    std::function<void(bool matched)> done;
  };

  verify_pool(int threads, std::size_t max_waiting);
  // Ends the jobs still waiting as refused and waits for those running.
  ~verify_pool();
  verify_pool(const verify_pool&) = delete;
  verify_pool& operator=(const verify_pool&) = delete;

  // Whether a job submitted now is taken. Only the thread that submits
  // makes jobs wait, so the answer holds until it submits.
  bool has_room();
  // False when max_waiting jobs already wait or the pool is stopping: the
  // job is then ended at once, as refused.
  bool submit(job j);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<job> waiting_;
  std::size_t max_waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quendral::server
