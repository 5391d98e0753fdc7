// The listening socket: ADDR:PORT parsed, bound before the workers fork so
// that they all accept on it.
#pragma once

#include <optional>
#include <string>

namespace quendral::server {

struct listen_address {
  std::string host;   // IPv4 or IPv6 literal, without brackets
  int port = 0;
  bool loopback = false;
};

// "127.0.0.1:5000", "[::1]:5000", "0.0.0.0:80", "localhost:5000".
std::optional<listen_address> parse_listen_address(const std::string& text);

// A bound, listening, non-blocking socket; on failure -1 and *error set.
int open_listener(const listen_address& address, std::string* error);

// The address the socket is bound to, as ADDR:PORT (the real port when 0
// was asked for).
std::string bound_address(int fd);

}  // namespace quendral::server
