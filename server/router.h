// Maps a request's method and path to its handler, after the checks every
// request passes: the endpoint exists, the method is one it takes, the
// store is writable for writes, and the request is authorised.
#pragma once

#include "exchange.h"

namespace quendral::server {

void dispatch(exchange& ex);

}  // namespace quendral::server
