// GET /v2/: the registry answers and names the protocol version.
#include "handlers.h"
#include "operations.h"

namespace quendral::server {

void get_base(exchange& ex) {
  reply r(200);
  r.text("application/json", "{}");
  r.header("Docker-Distribution-API-Version", "registry/2.0");
  // An anonymous client is let in where anonymous pulls are allowed; the
  // challenge still tells it how to log in for what needs a user (clients
  // built on containers/image read it from this answer too).
  if (ex.user.empty() && server_operations().auth.enabled())
    r.header("WWW-Authenticate", basic_challenge);
  ex.answer = std::move(r);
}

}  // namespace quendral::server
