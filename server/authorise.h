// The one place a request is let through or turned away before its handler
// runs.
#pragma once

#include <optional>

#include "exchange.h"
#include "reply.h"

namespace quendral::server {

// What a request does to the store.
// open: anyone, without credentials (the health checks).
enum class access { open, pull, push, remove };

// Nothing when the request may go on (ex.user then names who sent it, if
// anyone); otherwise the answer that turns it away.
std::optional<reply> authorise(exchange& ex, access needed);

}  // namespace quendral::server
