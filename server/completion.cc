/*
 * Reports a finished request to the counters and the access log, either of which may be absent.
 * Both receive the same status, byte counts and duration, which runs from the exchange's start.
 * Nothing is kept here between requests.
 */
#include "completion.h"

#include <chrono>
#include <ctime>

#include "operations.h"

namespace quendral::server {

namespace {

timed_kind kind_of(const exchange& ex) {
  switch (ex.where.kind) {
    case endpoint::upload_start:
    case endpoint::upload_session:
      return ex.is("GET") || ex.is("DELETE") ? timed_kind::none : timed_kind::upload;
    case endpoint::manifest:
      return ex.is("PUT") ? timed_kind::manifest_put : timed_kind::none;
    default:
      return timed_kind::none;
  }
}

// The path as the log shows it: a session's id, which with its tag gives
// access to the upload, cut to its first 8 characters.
std::string logged_path(const exchange& ex) {
  if (ex.where.kind != endpoint::upload_session) return ex.path;
  const std::string& id = ex.where.reference;
  // The last occurrence is taken, so a repository name that holds the same text earlier in the
  // path is left alone. An id of 8 characters or fewer is logged whole.
  std::size_t at = ex.path.rfind(id);
  if (id.size() <= 8 || at == std::string::npos) return ex.path;
  return ex.path.substr(0, at + 8) + "...";
}

}  // namespace

void request_completed(const exchange& ex, bool) {
  operations& ops = server_operations();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - ex.started).count();
  if (ops.counters)
    ops.counters->record(ex.method, ex.status, ex.bytes_in, ex.bytes_out, seconds, kind_of(ex));
  if (ops.log) {
    std::string client = ex.client_address();
    access_entry e;
    // Wall-clock time dates the entry; the duration uses the steady clock, which clock adjustments
    // don't affect.
    e.when = std::time(nullptr);
    e.client = client;
    e.user = ex.user;
    e.method = ex.method;
    std::string path = logged_path(ex);
    e.path = path;
    e.status = ex.status;
    e.bytes_in = ex.bytes_in;
    e.bytes_out = ex.bytes_out;
    e.seconds = seconds;
    ops.log->write(e);
  }
}

}  // namespace quendral::server
