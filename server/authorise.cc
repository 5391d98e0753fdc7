#include "authorise.h"

#include "errors.h"
#include "operations.h"

namespace quendral::server {

namespace {

auth_need need_of(const exchange& ex, access needed) {
  if (ex.where.kind == endpoint::base) return auth_need::ping;
  switch (needed) {
    case access::open:
    case access::pull: return auth_need::pull;
    case access::push: return auth_need::push;
    case access::remove: return auth_need::remove;
  }
  return auth_need::remove;
}

}  // namespace

std::optional<reply> authorise(exchange& ex, access needed) {
  std::optional<std::string> user = server_operations().auth.authorize(
      need_of(ex, needed), ex.header(MHD_HTTP_HEADER_AUTHORIZATION));
  if (user) {
    ex.user = std::move(*user);
    return std::nullopt;
  }
  reply refusal = error_reply(401, error_code::unauthorized, "authentication required");
  refusal.header("WWW-Authenticate", basic_challenge);
  refusal.header("Docker-Distribution-API-Version", "registry/2.0");
  return refusal;
}

}  // namespace quendral::server
