// Cuts off connections that take too long to send a request's headers, and
// those whose request body arrives too slowly: a client that trickles a byte
// now and then is never idle, so the idle timeout alone would let it hold a
// connection for ever.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace quendral::server {

class connection_watch {
 public:
  using clock = std::chrono::steady_clock;

  // A body that has been arriving for longer than body_grace is cut off
  // while its average rate is below body_min_rate bytes a second (0: never).
  // While the worker holds nine tenths of its connection_limit or more, a
  // connection gets only kCrowdedHeaderTimeout to send a request's headers:
  // silent connections would otherwise lock everyone out until the header
  // timeout.
  connection_watch(std::chrono::seconds header_timeout, std::chrono::seconds body_grace,
                   std::uint64_t body_min_rate, std::size_t connection_limit = SIZE_MAX)
      : timeout_(header_timeout),
        body_grace_(body_grace),
        body_min_rate_(body_min_rate),
        limit_(connection_limit) {}

  static constexpr std::chrono::seconds kCrowdedHeaderTimeout{2};

  // From the daemon's connection notifications; fd is the connection's
  // socket.
  void opened(MHD_Connection* c, int fd);
  void closed(MHD_Connection* c);
  // A request's headers are in / its answer is done (the next one's
  // headers are awaited).
  // with_body: a body follows, and its rate is watched until body_done.
  void request_began(MHD_Connection* c, bool with_body);
  void body_received(MHD_Connection* c, std::size_t n);
  void body_done(MHD_Connection* c);
  void request_ended(MHD_Connection* c);

  // Shuts down the sockets of connections whose headers are overdue or whose
  // body is too slow; the daemon then sees them end and closes them.
  void cut_overdue(clock::time_point now);

  static void notify(void* cls, MHD_Connection* c, void** socket_context,
                     MHD_ConnectionNotificationCode code);

 private:
  struct watched {
    int fd = -1;
    bool awaiting_headers = true;
    clock::time_point waiting_since;  // for the headers
    clock::time_point deadline;
    bool receiving_body = false;
    clock::time_point body_began;
    std::uint64_t body_bytes = 0;
  };
  bool overdue(const watched& w, clock::time_point now, bool crowded) const;
  bool crowded() const { return connections_.size() * 10 >= limit_ * 9; }

  std::chrono::seconds timeout_;
  std::chrono::seconds body_grace_;
  std::uint64_t body_min_rate_;
  std::size_t limit_;
  std::unordered_map<MHD_Connection*, watched> connections_;
};

}  // namespace quendral::server
