// The server's operations state, made once before the workers are forked and
// kept by each of them: the users, the TLS material, the access log and the
// shared request metrics; and what each request passes through: its
// authorisation, its line in the log and its count in the metrics.
#pragma once

#include <optional>
#include <string>

#include "access_log.h"
#include "auth.h"
#include "metrics.h"
#include "settings.h"
#include "tls.h"

namespace quendral::server {

struct exchange;

struct operations {
  authenticator auth;
  std::optional<tls_material> tls;
  std::optional<access_log> log;
  std::optional<metrics> counters;
};

// Loads the htpasswd file and the TLS files, opens the access log and maps
// the metrics; empty on success, else the reason the server cannot start.
std::string prepare_operations(const settings& config);

// The state prepare_operations made (empty before it ran).
operations& server_operations();

// GET /metrics.
void get_metrics(exchange& ex);

}  // namespace quendral::server
