// Manifests by tag or digest: HEAD and GET, PUT, DELETE.
#include <yyjson.h>

#include <optional>
#include <string>

#include "errors.h"
#include "handlers.h"
#include "manifest_sink.h"
#include "store.h"

namespace quendral::server {

namespace {

// The digest the manifest's "subject" names, if it names one.
std::optional<std::string> subject_of(const std::string& body) {
  yyjson_doc* doc = yyjson_read(body.data(), body.size(), 0);
  if (doc == nullptr) return std::nullopt;
  std::optional<std::string> subject;
  yyjson_val* digest = yyjson_obj_get(yyjson_obj_get(yyjson_doc_get_root(doc), "subject"), "digest");
  if (yyjson_is_str(digest)) subject.emplace(yyjson_get_str(digest), yyjson_get_len(digest));
  yyjson_doc_free(doc);
  return subject;
}

// A refusal of the store for a manifest request; one that a protected tag
// forbids says so in the message that clients show (which would otherwise
// read like a failed login), naming a digest reference as NAME@DIGEST.
reply refused(const exchange& ex, const refusal& r) {
  if (r.code != error_code::denied) return r.answer();
  const std::string& ref = ex.where.reference;
  std::string what = store::digest_valid(ref)
                         ? "the manifest " + ex.where.name + "@" + ref + " is named by a protected tag"
                         : "the tag " + ex.where.name + ":" + ref + " is protected";
  return error_reply(r.status, r.code, r.detail, what + ": it cannot be moved or deleted");
}

reply store_manifest(exchange& ex, const std::string& body) {
  const std::string& ref = ex.where.reference;
  std::string digest = store::digest_of(body);
  if (store::digest_valid(ref) && ref != digest)
    return error_reply(400, error_code::digest_invalid,
                       "manifest digest is " + digest + ", not " + ref);
  const char* content_type = ex.header(MHD_HTTP_HEADER_CONTENT_TYPE);
  outcome<std::string> stored = store::put_manifest(ex.where.name, ref, body, content_type);
  if (!stored) return refused(ex, stored.failure());
  reply r(201);
  r.header("Location", "/v2/" + ex.where.name + "/manifests/" + *stored);
  r.header("Docker-Content-Digest", *stored);
  if (auto subject = subject_of(body)) r.header("OCI-Subject", *subject);
  return r;
}

}  // namespace

void get_manifest(exchange& ex) {
  outcome<store::manifest> m = store::get_manifest(ex.where.name, ex.where.reference);
  if (!m) {
    ex.answer = m.answer();
    return;
  }
  reply r(200);
  r.text(m->content_type, std::move(m->body));
  r.header("Docker-Content-Digest", m->digest);
  r.header("ETag", "\"" + m->digest + "\"");
  ex.answer = std::move(r);
}

void put_manifest(exchange& ex) {
  auto length = ex.content_length();
  if (length && *length > store::kManifestMax) {
    ex.answer = manifest_too_large();
    ex.discard_max = kManifestDiscardMax;
    return;
  }
  auto sink = std::make_unique<manifest_sink>(ex);
  if (length) sink->body().reserve(*length);
  manifest_sink* s = sink.get();
  ex.sink = std::move(sink);
  ex.finish = [s](exchange& e) { return store_manifest(e, s->body()); };
}

void delete_manifest(exchange& ex) {
  outcome<done> deleted = store::delete_manifest(ex.where.name, ex.where.reference);
  ex.answer = deleted ? reply(202) : refused(ex, deleted.failure());
}

}  // namespace quendral::server
