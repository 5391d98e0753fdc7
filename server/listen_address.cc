/*
 * Turns ADDR:PORT text into a listening TCP socket and reports where it ended up.
 * parse_listen_address accepts numeric addresses and "localhost" without a name lookup, and
 * open_listener relies on its result: the host is a valid literal without brackets and the port is
 * in range. The descriptor returned belongs to the caller.
 */
#include "listen_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace quendral::server {

std::optional<listen_address> parse_listen_address(const std::string& text) {
  // The last colon separates the port, so the colons inside "[::1]:5000" stay with the host.
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  listen_address a;
  a.host = text.substr(0, colon);
  if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']')
    a.host = a.host.substr(1, a.host.size() - 2);
  if (a.host == "localhost") a.host = "127.0.0.1";
  std::string_view port(text.data() + colon + 1, text.size() - colon - 1);
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
  // The whole text must be a number: "80x" stops before the end and is refused, and from_chars
  // would accept a minus sign, hence the lower bound. Port 0 passes and lets the kernel choose.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || a.port < 0 ||
      a.port > 65535)
    return std::nullopt;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, a.host.c_str(), &v4) == 1) {
    a.loopback = (ntohl(v4.s_addr) >> 24) == 127;
  } else if (inet_pton(AF_INET6, a.host.c_str(), &v6) == 1) {
    a.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
  } else {
    return std::nullopt;
  }
  return a;
}

int open_listener(const listen_address& address, std::string* error) {
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family = AF_INET;
  // With port and brackets already removed, a colon can occur only in an IPv6 literal.
  if (address.host.find(':') != std::string::npos) {
    family = AF_INET6;
    auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(static_cast<uint16_t>(address.port));
    inet_pton(AF_INET6, address.host.c_str(), &sa->sin6_addr);
    len = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(address.port));
    inet_pton(AF_INET, address.host.c_str(), &sa->sin_addr);
    len = sizeof *sa;
  }
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1;
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || listen(fd, 1024) != 0) {
    *error = std::string("cannot listen: ") + std::strerror(errno);
    // The message is built before close, which may overwrite errno.
    close(fd);
    return -1;
  }
  return fd;
}

std::string bound_address(int fd) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "";
  if (storage.ss_family == AF_INET6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &sa->sin6_addr, host, sizeof host);
    // Appended piece by piece: "[" + std::string(...) trips a false -Wrestrict
    // in GCC 12's release builds.
    std::string text = "[";
    text += host;
    text += "]:";
    text += std::to_string(ntohs(sa->sin6_port));
    return text;
  }
  auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
  inet_ntop(AF_INET, &sa->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(sa->sin_port));
}

}  // namespace quendral::server
