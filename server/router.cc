#include "router.h"

#include <string_view>

#include "authorise.h"
#include "errors.h"
#include "handlers.h"
#include "health.h"
#include "operations.h"

namespace quendral::server {

namespace {

struct binding {
  endpoint kind;
  std::string_view method;
  access needed;
  void (*handle)(exchange&);
};

constexpr binding kBindings[] = {
    {endpoint::base, "GET", access::pull, get_base},
    {endpoint::base, "HEAD", access::pull, get_base},
    {endpoint::catalog, "GET", access::pull, get_catalog},
    {endpoint::tags_list, "GET", access::pull, get_tags},
    {endpoint::manifest, "GET", access::pull, get_manifest},
    {endpoint::manifest, "HEAD", access::pull, get_manifest},
    {endpoint::manifest, "PUT", access::push, put_manifest},
    {endpoint::manifest, "DELETE", access::remove, delete_manifest},
    {endpoint::blob, "GET", access::pull, get_blob},
    {endpoint::blob, "HEAD", access::pull, get_blob},
    {endpoint::blob, "DELETE", access::remove, delete_blob},
    {endpoint::upload_start, "POST", access::push, post_upload},
    {endpoint::upload_session, "PATCH", access::push, patch_upload},
    {endpoint::upload_session, "PUT", access::push, put_upload},
    {endpoint::upload_session, "GET", access::push, get_upload},
    {endpoint::upload_session, "DELETE", access::push, delete_upload},
    {endpoint::referrers, "GET", access::pull, get_referrers},
    {endpoint::metrics, "GET", access::pull, get_metrics},
    {endpoint::live, "GET", access::open, get_live},
    {endpoint::live, "HEAD", access::open, get_live},
    {endpoint::ready, "GET", access::open, get_ready},
    {endpoint::ready, "HEAD", access::open, get_ready},
};

bool only_reads(access a) { return a == access::open || a == access::pull; }

// The Allow header of a 405: the methods the endpoint takes (only those
// that read when the store is read-only).
std::string allowed_methods(endpoint kind, bool reads_only) {
  std::string allow;
  for (const binding& b : kBindings) {
    if (b.kind != kind || (reads_only && !only_reads(b.needed))) continue;
    if (!allow.empty()) allow += ", ";
    allow += b.method;
  }
  return allow;
}

reply not_allowed(endpoint kind, bool reads_only, const std::string& detail) {
  reply r = error_reply(405, error_code::unsupported, detail);
  r.header("Allow", allowed_methods(kind, reads_only));
  return r;
}

}  // namespace

void dispatch(exchange& ex) {
  ex.where = parse_route(ex.path);
  if (ex.where.kind == endpoint::none) {
    ex.answer = error_reply(404, error_code::unsupported, "no such endpoint: " + ex.path);
    return;
  }
  const binding* found = nullptr;
  for (const binding& b : kBindings) {
    if (b.kind == ex.where.kind && b.method == ex.method) found = &b;
  }
  if (found == nullptr) {
    ex.answer = not_allowed(ex.where.kind, ex.config.read_only,
                            "method " + ex.method + " is not allowed here");
    return;
  }
  if (found->needed == access::open) {
    found->handle(ex);
    return;
  }
  if (std::optional<reply> refusal = authorise(ex, found->needed)) {
    ex.answer = std::move(*refusal);
    return;
  }
  if (!only_reads(found->needed) && ex.config.read_only) {
    ex.answer = not_allowed(ex.where.kind, true, "the registry is read-only");
    return;
  }
  found->handle(ex);
}

}  // namespace quendral::server
