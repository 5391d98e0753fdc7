/*
 * Holds the route table and takes each request from its path to its handler. dispatch looks up the
 * row for the endpoint and method; an open row is handled at once, while any other goes to
 * authorise with a continuation that makes the remaining checks and calls the handler. The Allow
 * header is built from the same table, so a row added or removed changes both.
 */
#include "router.h"

#include <string_view>

#include "authorise.h"
#include "errors.h"
#include "grammar.h"
#include "handlers.h"
#include "health.h"
#include "operations.h"
#include "store.h"

namespace quendral::server {

namespace {

using enum carries;

// A row matches only its exact method, so HEAD needs a row beside GET; tags and referrers have
// none and answer it with 405. Open rows skip the check of the path's parts, so they must carry
// nothing.
constexpr binding kBindings[] = {
    {endpoint::base, "GET", nothing, access::pull, get_base},
    {endpoint::base, "HEAD", nothing, access::pull, get_base},
    {endpoint::catalog, "GET", nothing, access::pull, get_catalog},
    {endpoint::tags_list, "GET", name, access::pull, get_tags},
    {endpoint::manifest, "GET", name_and_reference, access::pull, get_manifest},
    {endpoint::manifest, "HEAD", name_and_reference, access::pull, get_manifest},
    {endpoint::manifest, "PUT", name_and_reference, access::push, put_manifest},
    {endpoint::manifest, "DELETE", name_and_reference, access::remove, delete_manifest},
    {endpoint::blob, "GET", name_and_digest, access::pull, get_blob},
    {endpoint::blob, "HEAD", name_and_digest, access::pull, get_blob},
    {endpoint::blob, "DELETE", name_and_digest, access::remove, delete_blob},
    {endpoint::upload_start, "POST", name, access::push, post_upload},
    {endpoint::upload_session, "PATCH", name_and_upload, access::push, patch_upload},
    {endpoint::upload_session, "PUT", name_and_upload, access::push, put_upload},
    {endpoint::upload_session, "GET", name_and_upload, access::push, get_upload},
    {endpoint::upload_session, "DELETE", name_and_upload, access::push, delete_upload},
    {endpoint::referrers, "GET", name_and_digest, access::pull, get_referrers},
    {endpoint::metrics, "GET", nothing, access::pull, get_metrics},
    {endpoint::live, "GET", nothing, access::open, get_live},
    {endpoint::live, "HEAD", nothing, access::open, get_live},
    {endpoint::ready, "GET", nothing, access::open, get_ready},
    {endpoint::ready, "HEAD", nothing, access::open, get_ready},
};

// Goes by the access a row needs, not by its method: GET on an upload session needs push and so
// counts as a write.
bool only_reads(access a) { return a == access::open || a == access::pull; }

// The answer to a path whose parts the row's column refuses; nothing when
// they are well formed.
std::optional<reply> refused_parts(const binding& b, const route& where) {
  // These paths have an empty name, which must not reach the name check.
  if (b.path == nothing) return std::nullopt;
  if (!name_valid(where.name))
    return error_reply(400, error_code::name_invalid, "invalid repository name: " + where.name);
  const std::string& part = where.reference;
  bool digest_expected = false;
  switch (b.path) {
    case nothing:
    case name:
      return std::nullopt;
    case name_and_reference:
      // A reference that looks like a digest is judged as one, so a malformed digest is refused as
      // such and not as a bad tag.
      digest_expected = looks_like_digest(part);
      if (!digest_expected && !tag_valid(part))
        return error_reply(400, error_code::tag_invalid, "invalid tag: " + part);
      break;
    case name_and_digest:
      digest_expected = true;
      break;
    case name_and_upload:
      // A malformed id is answered as an unknown upload with 404, not as a bad request.
      if (upload_id_valid(part)) return std::nullopt;
      return error_reply(404, error_code::blob_upload_unknown, "upload not found: " + part);
  }
  // With digest_expected false, the part has already passed as a valid tag.
  if (!digest_expected || store::digest_valid(part)) return std::nullopt;
  return error_reply(400, error_code::digest_invalid, "unsupported or malformed digest: " + part);
}

// The Allow header of a 405: the methods the endpoint takes (only those
// that read when the store is read-only).
std::string allowed_methods(endpoint kind, bool reads_only) {
  // A manifest gives "GET, HEAD, PUT, DELETE", or "GET, HEAD" when only reads are allowed; an
  // upload session then gives an empty list, as all its rows need push.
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
    // The loop runs on after a match, so a later duplicate row would win; keep each pair of
    // endpoint and method unique.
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
  // The captured pointer leads into the static table, so it stays valid whenever the continuation
  // is called.
  authorise(ex, found->needed, [found](exchange& e) {
    // Checked before the parts, so a write to a read-only store gets 405 even when its name is
    // malformed.
    if (!only_reads(found->needed) && e.config.read_only) {
      e.answer = not_allowed(e.where.kind, true, "the registry is read-only");
      return;
    }
    if (std::optional<reply> refusal = refused_parts(*found, e.where)) {
      e.answer = std::move(*refusal);
      return;
    }
    found->handle(e);
  });
}

std::span<const binding> route_table() { return kBindings; }

}  // namespace quendral::server
