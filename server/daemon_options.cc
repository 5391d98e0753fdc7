#include "daemon_options.h"

#include "operations.h"
#include "url_unescape.h"

namespace quendral::server {

daemon_setup make_daemon_setup(const settings& config, int listen_fd) {
  daemon_setup setup;
  // Connections wait suspended while a password is checked off the loop.
  setup.flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  auto add = [&](MHD_OPTION option, intptr_t value, void* ptr = nullptr) {
    setup.options.push_back(MHD_OptionItem{option, value, ptr});
  };
  // With TLS the worker accepts itself (tls_door): the daemon takes only
  // connections that begin a TLS handshake.
  if (!server_operations().tls) add(MHD_OPTION_LISTEN_SOCKET, listen_fd);
  add(MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory));
  add(MHD_OPTION_CONNECTION_LIMIT, config.connection_limit);
  // Off by default: behind a reverse proxy every client has its address.
  if (config.connections_per_address > 0)
    add(MHD_OPTION_PER_IP_CONNECTION_LIMIT, config.connections_per_address);
  add(MHD_OPTION_CONNECTION_TIMEOUT, config.idle_timeout);
  add(MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024);
  add(MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&unescape_url));
  // serve() ignores SIGPIPE before the workers start, which lets blobs go
  // out with sendfile rather than through 4 KiB reads and writes.
  add(MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1);
  if (const auto& tls = server_operations().tls) {
    setup.flags |= MHD_USE_TLS | MHD_USE_NO_LISTEN_SOCKET;
    add(MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls->certificate.c_str()));
    add(MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls->key.c_str()));
  }
  add(MHD_OPTION_END, 0);
  return setup;
}

}  // namespace quendral::server
