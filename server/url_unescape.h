// Decoding of "%HH" escapes in request paths and query arguments. An escaped
// NUL is left as the three characters "%00": the path and its arguments are
// handed on as C strings, and a decoded NUL would silently cut them short
// (a PUT to "v1%00x" would store the tag "v1"). The name and tag grammars
// then refuse the "%".
#pragma once

#include <microhttpd.h>

#include <cstddef>

namespace quendral::server {

// The daemon's unescape callback: decodes s in place and returns its length.
std::size_t unescape_url(void* cls, MHD_Connection* connection, char* s);

}  // namespace quendral::server
