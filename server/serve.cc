#include "serve.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "htpasswd.h"
#include "listen_address.h"
#include "log.h"
#include "operations.h"
#include "tls.h"
#include "upload_binding.h"
#include "worker.h"

namespace quendral::server {

namespace {

void request_stop(int) { g_stop_requested = 1; }

void install_signal_handlers() {
  struct sigaction stop {};
  stop.sa_handler = request_stop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no restart: waits return and look at the flag
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

// Says where the server listens, once its workers exist.
void announce(const settings& config, int listen_fd, int count) {
  std::string address = bound_address(listen_fd);
  std::printf("quendral serve: listening on %s, %d worker%s, root %s\n", address.c_str(), count,
              count == 1 ? "" : "s", config.root.c_str());
  std::fflush(stdout);
  log_info("listening on " + address + (config.tls_cert.empty() ? "" : " (TLS)") + ", " +
           std::to_string(count) + " worker" + (count == 1 ? "" : "s") + ", root " + config.root +
           ", " + (config.htpasswd.empty() ? "no users" : "users from " + config.htpasswd) +
           (config.anonymous_pull ? ", anonymous pulls" : "") +
           (config.read_only ? ", read-only" : "") +
           (config.protect.empty() ? "" : ", protected tags " + config.protect) +
           (config.access_log.empty() ? "" : ", access log " + config.access_log));
}

// How a worker ended, for the log.
std::string end_of(pid_t pid, int status) {
  std::string text = "worker " + std::to_string(pid);
  if (WIFSIGNALED(status)) return text + " ended by signal " + std::to_string(WTERMSIG(status));
  return text + " exited with status " + std::to_string(WEXITSTATUS(status));
}

pid_t start_worker(const settings& config, int listen_fd) {
  std::fflush(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A worker whose parent is gone stops as if told to.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) g_stop_requested = 1;
    _exit(run_worker(config, listen_fd));
  }
  return pid;
}

// The parent watches its workers: one that dies is replaced, and a stop
// request is passed on to all of them. Takes the listening socket over.
int supervise(const settings& config, int listen_fd, int count) {
  std::vector<pid_t> workers;
  for (int i = 0; i < count; ++i) {
    pid_t pid = start_worker(config, listen_fd);
    if (pid < 0) {
      g_stop_requested = 1;
      break;
    }
    workers.push_back(pid);
  }
  if (!g_stop_requested) announce(config, listen_fd, count);
  bool stopping = false;
  int status_all = 0;
  while (!workers.empty()) {
    if (g_stop_requested && !stopping) {
      stopping = true;
      log_stop_requested(config);  // the workers, told, stop as one
      close(listen_fd);  // no worker is started again
      for (pid_t pid : workers) kill(pid, SIGTERM);
    }
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::erase(workers, pid);
    bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!clean) status_all = 1;
    if (!clean) log_error(end_of(pid, status));
    if (!stopping && !g_stop_requested) {
      if (!clean && WIFEXITED(status)) {
        // A worker that could not start (the store cannot be opened) will
        // not do better a second time.
        g_stop_requested = 1;
        continue;
      }
      pid_t again = start_worker(config, listen_fd);
      if (again > 0) {
        log_warning("started worker " + std::to_string(again) + " in its place");
        workers.push_back(again);
      }
    }
  }
  if (!stopping) close(listen_fd);
  return status_all;
}

}  // namespace

std::string check_settings(const settings& config) {
  if (std::string problem = settings_problem(config); !problem.empty()) return problem;
  std::string error;
  if (!config.htpasswd.empty() && !htpasswd_file::load(config.htpasswd, error)) return error;
  load_tls(config.tls_cert, config.tls_key, error);
  return error;
}

std::string serve(const settings& config) {
  std::string problem = settings_problem(config);
  if (!problem.empty()) return problem;
  problem = prepare_operations(config);
  if (!problem.empty()) return problem;
  problem = prepare_upload_binding(config.root);
  if (!problem.empty()) return problem;
  auto address = parse_listen_address(config.listen);
  std::string error;
  int listen_fd = open_listener(*address, &error);
  if (listen_fd < 0) return error + " (" + config.listen + ")";
  install_signal_handlers();
  int count = effective_workers(config);
  if (count == 1) announce(config, listen_fd, 1);
  int rc = 0;
  if (count == 1) {
    rc = run_worker(config, listen_fd);
  } else {
    rc = supervise(config, listen_fd, count);
  }
  if (rc != 0) return "a worker failed";
  log_info("stopped");
  return {};
}

}  // namespace quendral::server
