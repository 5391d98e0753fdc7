// Turns a reply into a libmicrohttpd response on the connection.
#pragma once

#include <microhttpd.h>

#include "exchange.h"
#include "reply.h"

namespace quendral::server {

MHD_Result queue_reply(exchange& ex, reply r);

}  // namespace quendral::server
