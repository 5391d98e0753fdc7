// One worker process: the store opened once, and one single-threaded event
// loop that accepts on the shared listening socket and answers requests
// until it is asked to stop.
#pragma once

#include <csignal>

#include "settings.h"

namespace quendral::server {

// Set from a signal handler: stop accepting and drain.
extern volatile std::sig_atomic_t g_stop_requested;

// Runs until g_stop_requested, then finishes the requests in flight (at
// most config.drain_seconds) and returns the exit status. Takes the
// listening socket over: it is closed when the worker stops accepting.
int run_worker(const settings& config, int listen_fd);

// The log line of a stop: no new connections, and the drain's bound.
void log_stop_requested(const settings& config);

}  // namespace quendral::server
