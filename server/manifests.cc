// Manifests by tag or digest: HEAD and GET, PUT, DELETE.
#include <yyjson.h>

#include <quendral/reg_storage.h>

#include <optional>
#include <string>

#include "errors.h"
#include "grammar.h"
#include "handlers.h"
#include "manifest_sink.h"
#include "name_checks.h"

namespace quendral::server {

namespace {

// The name, and a reference that is a valid tag or a digest this store
// holds; the answer is set otherwise.
bool checked_reference(exchange& ex) {
  if (!checked_name(ex)) return false;
  const std::string& ref = ex.where.reference;
  if (looks_like_digest(ref)) {
    if (digest_valid(ref)) return true;
    ex.answer = error_reply(400, error_code::digest_invalid, "unsupported or malformed digest: " + ref);
    return false;
  }
  if (tag_valid(ref)) return true;
  ex.answer = error_reply(400, error_code::tag_invalid, "invalid tag: " + ref);
  return false;
}

std::string digest_of(const std::string& body) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, body.data(), body.size());
  std::uint8_t hash[32];
  sha256_final(&ctx, hash);
  static const char kHex[] = "0123456789abcdef";
  std::string digest = "sha256:";
  for (std::uint8_t b : hash) {
    digest += kHex[b >> 4];
    digest += kHex[b & 15];
  }
  return digest;
}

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

reply store_manifest(exchange& ex, const std::string& body) {
  const std::string& ref = ex.where.reference;
  std::string digest = digest_of(body);
  if (digest_valid(ref) && ref != digest)
    return error_reply(400, error_code::digest_invalid,
                       "manifest digest is " + digest + ", not " + ref);
  const char* content_type = ex.header(MHD_HTTP_HEADER_CONTENT_TYPE);
  char stored[72];
  if (reg_manifest_put(ex.where.name.c_str(), ref.c_str(), body.data(), body.size(), content_type,
                       stored) != 0)
    return library_error(library_call::manifest_put);
  reply r(201);
  r.header("Location", "/v2/" + ex.where.name + "/manifests/" + stored);
  r.header("Docker-Content-Digest", stored);
  if (auto subject = subject_of(body)) r.header("OCI-Subject", *subject);
  return r;
}

}  // namespace

void get_manifest(exchange& ex) {
  if (!checked_reference(ex)) return;
  char content_type[256];
  char digest[72];
  const char* body = reg_manifest_get(ex.where.name.c_str(), ex.where.reference.c_str(),
                                      content_type, digest);
  if (body == nullptr) {
    ex.answer = library_error(library_call::manifest_get);
    return;
  }
  reply r(200);
  r.text(content_type, body);
  r.header("Docker-Content-Digest", digest);
  r.header("ETag", "\"" + std::string(digest) + "\"");
  ex.answer = std::move(r);
}

void put_manifest(exchange& ex) {
  if (!checked_reference(ex)) return;
  auto length = ex.content_length();
  if (length && *length > kManifestMax) {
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
  if (!checked_reference(ex)) return;
  if (reg_manifest_delete(ex.where.name.c_str(), ex.where.reference.c_str()) != 0) {
    ex.answer = library_error(library_call::manifest_delete);
    return;
  }
  ex.answer = reply(202);
}

}  // namespace quendral::server
