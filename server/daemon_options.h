// The libmicrohttpd daemon's flags and options for the settings: limits and
// timeouts, and the place where transport security is added.
#pragma once

#include <microhttpd.h>

#include <vector>

#include "settings.h"

namespace quendral::server {

struct daemon_setup {
  unsigned flags = 0;
  std::vector<MHD_OptionItem> options;  // ends with MHD_OPTION_END
};

// Bytes a connection may use for its request line and headers (and its
// read buffer): larger requests are refused with 431 or 414.
inline constexpr std::size_t kConnectionMemory = 64 * 1024;

daemon_setup make_daemon_setup(const settings& config, int listen_fd);

}  // namespace quendral::server
