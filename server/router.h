// Maps a request's method and path to its handler, after the checks every
// request passes, in this order: the endpoint exists, the method is one it
// takes, the request is authorised (the health endpoints are open to all),
// the store is writable for writes, and the parts of the path are well
// formed. Each row of the route table says
// what its path carries; the parts are checked here, once, from that
// column, so a handler finds them valid.
#pragma once

#include <span>
#include <string_view>

#include "authorise.h"
#include "exchange.h"

namespace quendral::server {

// What the path of a row carries besides its fixed words.
enum class carries {
  nothing,
  name,                // a repository name
  name_and_reference,  // a name and a tag or digest
  name_and_digest,     // a name and a digest
  name_and_upload,     // a name and an upload id
};

struct binding {
  endpoint kind;
  std::string_view method;
  carries path;
  access needed;
  void (*handle)(exchange&);
};

void dispatch(exchange& ex);

// Every row, for tests that walk them all.
std::span<const binding> route_table();

}  // namespace quendral::server
