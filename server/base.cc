// GET /v2/: the registry answers and names the protocol version.
#include "handlers.h"

namespace quendral::server {

void get_base(exchange& ex) {
  reply r(200);
  r.text("application/json", "{}");
  r.header("Docker-Distribution-API-Version", "registry/2.0");
  ex.answer = std::move(r);
}

}  // namespace quendral::server
