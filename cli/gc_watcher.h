// Follows a garbage collection from a second process. The collection runs in
// this process and returns only at its end; a child process opens the same
// store, polls its progress document, draws it as a status line when
// wanted, and turns an interrupt (Ctrl-C) into a cancel request.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace quendral::cli {

// The status line for a progress document; since is the earliest start time
// of the collection being followed, tick counts the redraws. Empty when the
// document is not about that collection. The progress counts blobs in the
// sweep only, so while the manifests are read the bar shows a block that
// moves with the tick; a run that ends early shows how far it got.
std::string gc_status_text(const char* progress_json, std::time_t since, bool cancelling,
                           unsigned tick);

class gc_watcher {
 public:
  gc_watcher(const std::string& root, bool draw);
  ~gc_watcher();
  gc_watcher(const gc_watcher&) = delete;
  gc_watcher& operator=(const gc_watcher&) = delete;

  // Lets the child draw its last line and waits for it; interrupts are no
  // longer turned into cancel requests.
  void stop();

 private:
  pid_t child_ = -1;
  int hangup_fd_ = -1;  // closing it tells the child that the collection ended
};

}  // namespace quendral::cli
