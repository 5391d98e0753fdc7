// The checks of the path's parts that most handlers start with; each sets
// the exchange's answer and returns false when a part is refused.
#pragma once

#include "exchange.h"

namespace quendral::server {

bool checked_name(exchange& ex);
// The name, and a digest as the reference (DIGEST_INVALID otherwise).
bool checked_name_and_digest(exchange& ex);

}  // namespace quendral::server
