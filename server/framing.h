// How a request says where its body ends (RFC 9112 6): a request that says
// it in two ways that could disagree, Transfer-Encoding together with
// Content-Length, or Content-Length twice with different values, could be
// read one way here and another way by a proxy in front: it is refused, and
// the connection closed, before anything behind it on the connection is
// read as a request of its own.
#pragma once

#include <microhttpd.h>

#include <string>

namespace quendral::server {

// Why the request's framing is refused; empty when it is sound.
std::string framing_problem(MHD_Connection* connection);

}  // namespace quendral::server
