// Cuts off connections that take too long to send a request's headers: a
// client that trickles a byte now and then is never idle, so the idle
// timeout alone would let it hold a connection for ever.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <unordered_map>

namespace quendral::server {

class connection_watch {
 public:
  using clock = std::chrono::steady_clock;

  explicit connection_watch(std::chrono::seconds header_timeout) : timeout_(header_timeout) {}

  // From the daemon's connection notifications.
  void opened(MHD_Connection* c);
  void closed(MHD_Connection* c);
  // A request's headers are in / its answer is done (the next one's
  // headers are awaited).
  void request_began(MHD_Connection* c);
  void request_ended(MHD_Connection* c);

  // Shuts down the sockets of connections whose headers are overdue; the
  // daemon then sees them end and closes them.
  void cut_overdue(clock::time_point now);

  static void notify(void* cls, MHD_Connection* c, void** socket_context,
                     MHD_ConnectionNotificationCode code);

 private:
  struct watched {
    int fd = -1;
    bool awaiting_headers = true;
    clock::time_point deadline;
  };
  std::chrono::seconds timeout_;
  std::unordered_map<MHD_Connection*, watched> connections_;
};

}  // namespace quendral::server
