// The door of a TLS listener: the worker accepts each connection itself and
// looks at its first byte before the daemon takes it. A TLS client begins
// with a handshake record (0x16); a client that speaks plain HTTP to the
// port gets a plain 400 that says the port speaks TLS, where the TLS layer
// would close the connection without a word (clients then report only
// "EOF" or "empty reply").
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace quendral::server {

class tls_door {
 public:
  using clock = std::chrono::steady_clock;

  // Takes the listening socket over; a connection that sends nothing is
  // closed after wait.
  tls_door(int listen_fd, std::chrono::seconds wait);
  ~tls_door();
  tls_door(const tls_door&) = delete;
  tls_door& operator=(const tls_door&) = delete;

  // Waits at most timeout_ms for the listening socket, a connection at the
  // door or the daemon to have something to do, then accepts, hands TLS
  // connections to the daemon, answers the others, and runs the daemon.
  void run(MHD_Daemon* daemon, int timeout_ms);

  // Stops accepting: closes the listening socket and the connections at the
  // door.
  void close();

 private:
  struct waiting {
    int fd;
    sockaddr_storage address;
    socklen_t address_size;
    clock::time_point deadline;
  };
  void accept_all();
  void sort(MHD_Daemon* daemon);

  int listen_fd_;
  std::chrono::seconds wait_;
  std::vector<waiting> waiting_;
};

}  // namespace quendral::server
