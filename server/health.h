// Health endpoints for orchestrators and load balancers, answered without
// authentication and without reading the store's content:
//   GET /livez   200 {"status":"live"} while the worker answers.
//   GET /readyz  200 {"status":"ready"} when the store is reachable and (on
//                a server that writes) takes a write, else 503
//                {"status":"not ready"}; the reason goes to the server's log,
//                not to the anonymous client.
#pragma once

#include <string>

#include "exchange.h"
#include "settings.h"

namespace quendral::server {

void get_live(exchange& ex);
void get_ready(exchange& ex);

// The readiness gauge for /metrics: quendral_store_ready 1 or 0, probed now.
std::string readiness_metric(const settings& config);

}  // namespace quendral::server
