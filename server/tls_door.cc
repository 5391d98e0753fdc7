#include "tls_door.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "errors.h"

namespace quendral::server {

namespace {

// Connections that may wait at the door at once; more are closed.
constexpr std::size_t kMaxWaiting = 256;
// The first byte of a TLS record that opens a handshake.
constexpr unsigned char kHandshake = 0x16;

void refuse_plain_http(int fd) {
  reply r = error_reply(400, error_code::unsupported,
                        "this port speaks TLS: use https:// to reach the registry");
  std::string text = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
                     "Connection: close\r\nContent-Length: " +
                     std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
  // Best effort, on a socket that has just been accepted: the answer fits
  // in its send buffer.
  ssize_t sent = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)sent;
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

tls_door::tls_door(int listen_fd, std::chrono::seconds wait) : listen_fd_(listen_fd), wait_(wait) {}

tls_door::~tls_door() { close(); }

void tls_door::close() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  for (const waiting& w : waiting_) ::close(w.fd);
  waiting_.clear();
}

void tls_door::accept_all() {
  while (listen_fd_ >= 0) {
    waiting w{};
    w.address_size = sizeof w.address;
    w.fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&w.address), &w.address_size,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (w.fd < 0) return;  // none left (another worker may have taken it)
    if (waiting_.size() >= kMaxWaiting) {
      ::close(waiting_.front().fd);
      waiting_.erase(waiting_.begin());
    }
    w.deadline = clock::now() + wait_;
    waiting_.push_back(w);
  }
}

void tls_door::sort(MHD_Daemon* daemon) {
  const auto now = clock::now();
  std::erase_if(waiting_, [&](const waiting& w) {
    unsigned char first = 0;
    ssize_t n = ::recv(w.fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && now < w.deadline) return false;
    if (n == 1 && first == kHandshake) {
      // The daemon closes the socket when it cannot take it.
      MHD_add_connection(daemon, w.fd, reinterpret_cast<const sockaddr*>(&w.address),
                         w.address_size);
      return true;
    }
    if (n == 1) refuse_plain_http(w.fd);
    ::close(w.fd);
    return true;
  });
}

void tls_door::run(MHD_Daemon* daemon, int timeout_ms) {
  std::vector<pollfd> fds;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
  if (info != nullptr) fds.push_back({info->epoll_fd, POLLIN, 0});
  if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
  for (const waiting& w : waiting_) fds.push_back({w.fd, POLLIN, 0});
  MHD_UNSIGNED_LONG_LONG daemon_ms = 0;
  if (MHD_get_timeout(daemon, &daemon_ms) == MHD_YES)
    timeout_ms = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(daemon_ms, timeout_ms));
  if (!waiting_.empty()) timeout_ms = std::min(timeout_ms, 100);
  ::poll(fds.data(), fds.size(), timeout_ms);
  accept_all();
  sort(daemon);
  MHD_run(daemon);
}

}  // namespace quendral::server
