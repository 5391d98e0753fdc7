#include "worker.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "authorise.h"
#include "completion.h"
#include "connection_watch.h"
#include "daemon_options.h"
#include "errors.h"
#include "exchange.h"
#include "framing.h"
#include "log.h"
#include "operations.h"
#include "respond.h"
#include "router.h"
#include "store.h"
#include "tls_door.h"

namespace quendral::server {

volatile std::sig_atomic_t g_stop_requested = 0;

namespace {

struct worker_state {
  const settings* config;
  connection_watch* watch;
  int in_flight = 0;  // requests begun and not yet completed
};

// Starts a request when its headers are in; the exchange lives until the
// completion callback.
exchange* begin(worker_state& state, MHD_Connection* connection, const char* url,
                const char* method) {
  auto ex = std::make_unique<exchange>(connection, *state.config, method, url);
  try {
    std::string problem = framing_problem(connection);
    if (problem.empty()) {
      dispatch(*ex);
    } else {
      // Nothing behind the request on the connection is read.
      ex->answer = error_reply(400, error_code::size_invalid, problem);
      ex->answer->header("Connection", "close");
      ex->discard_max = 0;
    }
  } catch (const std::bad_alloc&) {
    ex->answer = error_reply(503, error_code::toomanyrequests, "out of memory");
  }
  ++state.in_flight;
  state.watch->request_began(connection, ex->has_body());
  return ex.release();
}

// Bodies up to this size are read and dropped when the answer is already
// known, unless the exchange says otherwise.
constexpr std::uint64_t kDropBodyMax = 64 * 1024;

// A body that is read and dropped before the answer known from the headers
// goes out: a small one that the client sends without waiting for the
// server's go-ahead.
bool body_to_discard(const exchange& ex) {
  auto length = ex.content_length();
  const char* expect = ex.header(MHD_HTTP_HEADER_EXPECT);
  return length && *length <= ex.discard_max.value_or(kDropBodyMax) &&
         ex.header(MHD_HTTP_HEADER_TRANSFER_ENCODING) == nullptr && expect == nullptr;
}

MHD_Result answer(exchange& ex) {
  reply r;
  try {
    if (ex.answer) {
      r = std::move(*ex.answer);
      ex.answer.reset();
    } else if (ex.finish) {
      r = ex.finish(ex);
    } else {
      r = error_reply(500, error_code::unknown, "request had no handler");
    }
  } catch (const std::bad_alloc&) {
    r = error_reply(503, error_code::toomanyrequests, "out of memory");
  }
  return queue_reply(ex, std::move(r));
}

// Once a request's headers are in and it has been let through or refused:
// an answer decided from the headers alone goes out before a large or
// unannounced body is read, or one the client waits to send, and the
// connection is then closed. A small body is read and dropped first:
// closing on unread bytes would reset the connection, and the client could
// lose the answer.
MHD_Result after_headers(exchange& ex) {
  if (ex.answer && ex.has_body() && !body_to_discard(ex)) return answer(ex);
  return MHD_YES;
}

MHD_Result handle_request(void* cls, MHD_Connection* connection, const char* url,
                          const char* method, const char* upload_data, size_t* upload_data_size,
                          void** request_cls) {
  auto& state = *static_cast<worker_state*>(cls);
  if (*request_cls == nullptr) {
    exchange* ex = begin(state, connection, url, method);
    *request_cls = ex;
    if (ex->pending) return MHD_YES;  // suspended while its password is checked
    return after_headers(*ex);
  }
  auto& ex = *static_cast<exchange*>(*request_cls);
  if (ex.pending) {
    // Resumed: the request goes on as if its headers had just come in.
    if (!resume_authorisation(ex)) return MHD_YES;
    MHD_Result r = after_headers(ex);
    if (*upload_data_size == 0 || ex.answered) return r;
  }
  if (*upload_data_size > 0) {
    std::size_t n = *upload_data_size;
    *upload_data_size = 0;
    ex.bytes_in += n;
    state.watch->body_received(connection, n);
    // Once answered or refused, the rest is dropped; the answer goes out
    // when the body ends, unless it runs on past what is dropped.
    if (ex.answered) return MHD_YES;
    if (ex.answer) return !ex.discard_max || ex.bytes_in <= *ex.discard_max ? MHD_YES : MHD_NO;
    try {
      if (ex.sink) ex.sink->take({upload_data, n});
    } catch (const std::bad_alloc&) {
      ex.answer = error_reply(503, error_code::toomanyrequests, "out of memory");
    }
    return MHD_YES;
  }
  state.watch->body_done(connection);
  if (ex.answered) return MHD_YES;
  return answer(ex);
}

void complete_request(void* cls, MHD_Connection* connection, void** request_cls,
                      MHD_RequestTerminationCode toe) {
  auto& state = *static_cast<worker_state*>(cls);
  state.watch->request_ended(connection);
  std::unique_ptr<exchange> ex(static_cast<exchange*>(*request_cls));
  *request_cls = nullptr;
  if (!ex) return;
  --state.in_flight;
  bool ok = toe == MHD_REQUEST_TERMINATED_COMPLETED_OK;
  if (ex->cleanup) ex->cleanup();
  request_completed(*ex, ok);
}

// The daemon's callbacks: no exception may reach the daemon's C code. What
// escapes the handlers (memory exhausted even for an error answer) closes
// the connection.
MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char*, const char* upload_data, size_t* upload_data_size,
                      void** request_cls) noexcept {
  try {
    return handle_request(cls, connection, url, method, upload_data, upload_data_size,
                          request_cls);
  } catch (...) {
    return MHD_NO;
  }
}

void on_completed(void* cls, MHD_Connection* connection, void** request_cls,
                  MHD_RequestTerminationCode toe) noexcept {
  try {
    complete_request(cls, connection, request_cls, toe);
  } catch (...) {
  }
}

using clock = std::chrono::steady_clock;

}  // namespace

void log_stop_requested(const settings& config) {
  log_info("stopping: no new connections; requests in flight get " +
           std::to_string(config.drain_seconds) + " s to finish");
}

int run_worker(const settings& config, int listen_fd) {
  if (std::string problem = store::open(config.root, config.protect); !problem.empty()) {
    log_error("cannot open the store: " + problem);
    close(listen_fd);
    return 1;
  }
  connection_watch watch(std::chrono::seconds(config.header_timeout),
                         std::chrono::seconds(config.body_grace),
                         static_cast<std::uint64_t>(config.body_min_rate),
                         static_cast<std::size_t>(config.connection_limit));
  worker_state state{&config, &watch};
  daemon_setup setup = make_daemon_setup(config, listen_fd);
  setup.options.insert(setup.options.end() - 1,
                       MHD_OptionItem{MHD_OPTION_NOTIFY_COMPLETED,
                                      reinterpret_cast<intptr_t>(&on_completed), &state});
  setup.options.insert(setup.options.end() - 1,
                       MHD_OptionItem{MHD_OPTION_NOTIFY_CONNECTION,
                                      reinterpret_cast<intptr_t>(&connection_watch::notify), &watch});
  MHD_Daemon* daemon =
      MHD_start_daemon(setup.flags, 0, nullptr, nullptr, &on_request, &state, MHD_OPTION_ARRAY,
                       setup.options.data(), MHD_OPTION_END);
  if (daemon == nullptr) {
    log_error("cannot start the HTTP daemon");
    close(listen_fd);
    return 1;
  }
  std::optional<tls_door> door;
  if (server_operations().tls) door.emplace(listen_fd, std::chrono::seconds(config.header_timeout));
  while (!g_stop_requested) {
    if (door)
      door->run(daemon, 250);
    else
      MHD_run_wait(daemon, 250);
    watch.cut_overdue(clock::now());
  }
  // A lone worker says so itself; a supervisor speaks for its workers.
  if (effective_workers(config) == 1) log_stop_requested(config);
  // Stop accepting: once every process has closed the listening socket, new
  // clients are refused at once. What is in flight gets a bounded time.
  if (door) door->close();
  MHD_socket listener = MHD_quiesce_daemon(daemon);
  if (listener != MHD_INVALID_SOCKET) close(listener);
  auto deadline = clock::now() + std::chrono::seconds(config.drain_seconds);
  while (state.in_flight > 0 && clock::now() < deadline) {
    MHD_run_wait(daemon, 50);
    watch.cut_overdue(clock::now());
  }
  if (state.in_flight > 0)
    log_warning(std::to_string(state.in_flight) + " request" + (state.in_flight == 1 ? "" : "s") +
                " still in flight after " + std::to_string(config.drain_seconds) +
                " s: closing the connection (an upload keeps what it had appended)");
  // Checks still waiting are refused, so that no connection stays suspended.
  stop_authorisation();
  MHD_run(daemon);
  MHD_stop_daemon(daemon);
  store::close();
  return 0;
}

}  // namespace quendral::server
