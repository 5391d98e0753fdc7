#include "connection_watch.h"

#include <sys/socket.h>

namespace quendral::server {

void connection_watch::opened(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  watched w;
  w.fd = info != nullptr ? info->connect_fd : -1;
  w.deadline = clock::now() + timeout_;
  connections_[c] = w;
}

void connection_watch::closed(MHD_Connection* c) { connections_.erase(c); }

void connection_watch::request_began(MHD_Connection* c) {
  auto it = connections_.find(c);
  if (it != connections_.end()) it->second.awaiting_headers = false;
}

void connection_watch::request_ended(MHD_Connection* c) {
  auto it = connections_.find(c);
  if (it == connections_.end()) return;
  it->second.awaiting_headers = true;
  it->second.deadline = clock::now() + timeout_;
}

void connection_watch::cut_overdue(clock::time_point now) {
  for (auto& [connection, w] : connections_) {
    if (!w.awaiting_headers || w.fd < 0 || now < w.deadline) continue;
    shutdown(w.fd, SHUT_RDWR);
    w.fd = -1;  // once is enough
  }
}

void connection_watch::notify(void* cls, MHD_Connection* c, void**,
                              MHD_ConnectionNotificationCode code) {
  auto* watch = static_cast<connection_watch*>(cls);
  try {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) watch->opened(c);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) watch->closed(c);
  } catch (const std::bad_alloc&) {
    // An unwatched connection is still bounded by the idle timeout.
  }
}

}  // namespace quendral::server
