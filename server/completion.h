// Runs once per request when its answer has been sent or the connection has
// gone: where each request is logged and counted.
#pragma once

#include "exchange.h"

namespace quendral::server {

// completed_ok is false when the client went away before the answer was
// sent whole.
void request_completed(const exchange& ex, bool completed_ok);

}  // namespace quendral::server
