/*
 * Keeps a record per open connection and shuts down the sockets of those that fall behind. The
 * daemon's notifications add and remove records, while the request calls move a record between
 * waiting for headers and receiving a body. cut_overdue then judges each record by its phase.
 * Request calls for a connection without a record do nothing.
 */
#include "connection_watch.h"

#include <sys/socket.h>

namespace quendral::server {

void connection_watch::opened(MHD_Connection* c, int fd) {
  watched w;
  w.fd = fd;
  w.waiting_since = clock::now();
  w.deadline = w.waiting_since + timeout_;
  connections_[c] = w;
}

void connection_watch::closed(MHD_Connection* c) { connections_.erase(c); }

void connection_watch::request_began(MHD_Connection* c, bool with_body) {
  auto it = connections_.find(c);
  if (it == connections_.end()) return;
  it->second.awaiting_headers = false;
  it->second.receiving_body = with_body;
  it->second.body_began = clock::now();
  it->second.body_bytes = 0;
}

void connection_watch::body_received(MHD_Connection* c, std::size_t n) {
  auto it = connections_.find(c);
  if (it != connections_.end()) it->second.body_bytes += n;
}

void connection_watch::body_done(MHD_Connection* c) {
  auto it = connections_.find(c);
  if (it != connections_.end()) it->second.receiving_body = false;
}

void connection_watch::request_ended(MHD_Connection* c) {
  auto it = connections_.find(c);
  if (it == connections_.end()) return;
  it->second.awaiting_headers = true;
  it->second.receiving_body = false;
  // On a reused connection the header wait starts afresh here, so time spent on the last request
  // doesn't count against the next.
  it->second.waiting_since = clock::now();
  it->second.deadline = it->second.waiting_since + timeout_;
}

bool connection_watch::overdue(const watched& w, clock::time_point now, bool crowded) const {
  if (w.awaiting_headers)
    return now >= w.deadline || (crowded && now - w.waiting_since >= kCrowdedHeaderTimeout);
  if (!w.receiving_body || body_min_rate_ == 0) return false;
  auto elapsed = now - w.body_began;
  if (elapsed <= body_grace_) return false;
  // The average since the headers: bytes < rate * seconds, kept in integers.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // At a minimum rate of 1000, 9000 bytes after 10 seconds give 9,000,000 < 10,000,000, and the
  // connection is cut.
  return w.body_bytes * 1000 < body_min_rate_ * static_cast<std::uint64_t>(ms);
}

void connection_watch::cut_overdue(clock::time_point now) {
  const bool full = crowded();
  for (auto& [connection, w] : connections_) {
    if (w.fd < 0 || !overdue(w, now, full)) continue;
    // Shut down rather than closed, because the daemon still owns the descriptor and closing it
    // here could let its number be reused.
    shutdown(w.fd, SHUT_RDWR);
    w.fd = -1;  // once is enough
  }
}

void connection_watch::notify(void* cls, MHD_Connection* c, void**,
                              MHD_ConnectionNotificationCode code) {
  auto* watch = static_cast<connection_watch*>(cls);
  // The caller is a C library, which an exception must not pass through.
  try {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      watch->opened(c, info != nullptr ? info->connect_fd : -1);
    }
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) watch->closed(c);
  } catch (const std::bad_alloc&) {
    // An unwatched connection is still bounded by the idle timeout.
  }
}

}  // namespace quendral::server
