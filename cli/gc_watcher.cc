/*
 * Forks a child that follows the collection while the parent runs it. Both use the same interrupt
 * handler, which sets a flag in its own process and, in the parent, passes the signal to the
 * child; the child then asks the store to cancel. stop closes the parent's end of the pipe, which
 * ends the child's loop, and waits for the child to exit.
 */
#include "gc_watcher.h"

#include "json_doc.h"
#include "terminal.h"

#include <quendral/reg_storage.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace quendral::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_forward_to = 0;  // a pid

void on_interrupt(int) {
  g_interrupted = 1;
  if (g_forward_to > 0) ::kill(g_forward_to, SIGINT);
}

void set_interrupt_handler(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the collection's file calls go on undisturbed
  ::sigaction(SIGINT, &action, nullptr);
}

constexpr int kPollMs = 100;

// The child: polls until the parent closes its end of the pipe.
[[noreturn]] void watch(int hangup_fd, const std::string& root, bool draw, std::time_t since) {
  g_forward_to = 0;
  status_line line(draw);
  bool ready = reg_storage_init(root.c_str()) == 0;
  unsigned tick = 0;
  for (bool ended = false; !ended; ++tick) {
    // Asked again at every poll: a request made before the collection got
    // going would be cleared by its start.
    if (g_interrupted && ready) reg_gc_cancel();
    pollfd p = {hangup_fd, POLLIN, 0};
    int rc = ::poll(&p, 1, kPollMs);
    // A closed pipe makes poll return above 0; a timeout gives 0 and an interrupt -1, and both go
    // round again. The drawing below still runs once after the end, so the last line shows the
    // final state.
    ended = rc > 0;
    if (ready && line.enabled()) {
      std::string text = gc_status_text(reg_gc_progress_json(), since, g_interrupted != 0, tick);
      if (!text.empty()) line.draw(text);
    }
  }
  line.finish();
  ::_exit(0);
}

}  // namespace

std::string gc_status_text(const char* progress_json, std::time_t since, bool cancelling,
                           unsigned tick) {
  json_doc doc = parse_library_json(progress_json);
  yyjson_val* root = yyjson_doc_get_root(doc.get());
  std::string phase = string_member(root, "phase").value_or("idle");
  // A start time before since belongs to an earlier run, whose document the store may still hold.
  if (phase == "idle" || int_member_or(root, "started_unix", 0) < since) return {};
  std::int64_t scanned = int_member_or(root, "blobs_scanned", 0);
  std::int64_t total = int_member_or(root, "blobs_total", 0);
  bool cancelled = bool_member(root, "cancelled");
  if (phase == "done" && !cancelled) scanned = total;
  bool dry = bool_member(root, "dry_run");
  std::string shown = phase == "walking" ? moving_bar(tick, 24) : bar(scanned, total, 24);
  std::string text = "gc " + phase + " " + shown + " " +
                     std::to_string(scanned) + "/" + std::to_string(total) + " blobs, " +
                     std::to_string(int_member_or(root, "blobs_deleted", 0)) +
                     (dry ? " to delete, " : " deleted, ") +
                     human_bytes(int_member_or(root, "bytes_freed", 0)) +
                     (dry ? " to free" : " freed");
  if (cancelled) {
    text += " (cancelled)";
  } else if (cancelling) {
    text += " (cancelling)";
  }
  return text;
}

gc_watcher::gc_watcher(const std::string& root, bool draw) {
  int fds[2];
  if (::pipe(fds) != 0) return;  // no watcher: the collection runs all the same
  std::time_t since = std::time(nullptr);
  // Text still buffered at the fork would be copied into the child and could be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  g_interrupted = 0;
  // Installed before the fork so that the child inherits it and no interrupt finds the default
  // action.
  set_interrupt_handler(on_interrupt);
  pid_t pid = ::fork();
  // The child must close its copy of the write end, or the parent's close would never show as a
  // hangup.
  if (pid == 0) {
    ::close(fds[1]);
    watch(fds[0], root, draw, since);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    set_interrupt_handler(SIG_DFL);
    return;
  }
  child_ = pid;
  hangup_fd_ = fds[1];
  g_forward_to = pid;
  // An interrupt that came before g_forward_to was set reached no child, so it is passed on now.
  if (g_interrupted) ::kill(pid, SIGINT);
}

gc_watcher::~gc_watcher() { stop(); }

void gc_watcher::stop() {
  if (child_ < 0) return;
  // Cleared before the wait: once the child is reaped, its pid may belong to another process.
  g_forward_to = 0;
  ::close(hangup_fd_);
  int status;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  set_interrupt_handler(SIG_DFL);
}

}  // namespace quendral::cli
