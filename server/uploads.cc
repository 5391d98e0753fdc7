// Upload sessions: POST starts one (or stores a whole blob, or mounts one),
// PATCH appends a chunk, PUT closes it with the digest, GET reports its
// size, DELETE cancels it.
#include <cstdint>
#include <optional>
#include <string>

#include "byte_range.h"
#include "errors.h"
#include "handlers.h"
#include "store.h"
#include "upload_binding.h"
#include "upload_sink.h"

namespace quendral::server {

namespace {

// The session's address carries its tag: only a request that brings it
// back, under the same repository and from the same user, reaches it.
std::string session_location(const exchange& ex, const std::string& id) {
  return "/v2/" + ex.where.name + "/blobs/uploads/" + id +
         "?_state=" + upload_tag(id, ex.where.name, ex.user);
}

// "0-N" with N the last byte received; "0-0" before the first byte.
std::string range_of(std::int64_t size) {
  return "0-" + std::to_string(size > 0 ? size - 1 : 0);
}

reply session_reply(unsigned status, const exchange& ex, const std::string& id, std::int64_t size) {
  reply r(status);
  r.header("Location", session_location(ex, id));
  r.header("Docker-Upload-UUID", id);
  r.header("Range", range_of(size));
  return r;
}

reply blob_created(const exchange& ex, const std::string& digest) {
  reply r(201);
  r.header("Location", "/v2/" + ex.where.name + "/blobs/" + digest);
  r.header("Docker-Content-Digest", digest);
  return r;
}

// The digest a request closes an upload with; the answer is set when it is
// missing or not one this store holds.
std::optional<std::string> closing_digest(exchange& ex) {
  const char* digest = ex.query("digest");
  if (digest == nullptr || !store::digest_valid(digest)) {
    ex.answer = error_reply(400, error_code::digest_invalid,
                            digest == nullptr ? std::string("the digest parameter is missing")
                                              : "unsupported or malformed digest: " + std::string(digest));
    return std::nullopt;
  }
  return std::string(digest);
}

// The size of the session the path names; the answer is set when there is
// no such session, or it was opened under another repository or by another
// user: the same answer, so that no one learns of sessions not theirs.
std::optional<std::int64_t> session_size(exchange& ex) {
  const std::string& id = ex.where.reference;
  const char* tag = ex.query("_state");
  if (tag != nullptr && upload_tag_matches(tag, id, ex.where.name, ex.user)) {
    if (outcome<std::int64_t> size = store::upload_size(id)) return *size;
  }
  ex.answer = error_reply(404, error_code::blob_upload_unknown, "upload not found: " + id);
  return std::nullopt;
}

// 416 with the upload's current range.
reply out_of_order(const exchange& ex, std::int64_t size, const std::string& detail) {
  reply r = error_reply(416, error_code::blob_upload_invalid, detail);
  r.header("Location", session_location(ex, ex.where.reference));
  r.header("Range", range_of(size));
  r.header("Docker-Upload-UUID", ex.where.reference);
  return r;
}

// No other request of this worker may be writing to the upload, a chunk's
// Content-Range must begin where the upload ends, and its length must
// agree with Content-Length; the answer is set otherwise.
bool chunk_fits(exchange& ex, std::int64_t size) {
  if (upload_sink::in_use(ex.where.reference)) {
    ex.answer = out_of_order(ex, size, "another request is writing to this upload");
    return false;
  }
  const char* header = ex.header("Content-Range");
  if (header == nullptr) return true;
  std::optional<byte_range> range = parse_chunk_range(header);
  if (!range) {
    ex.answer = error_reply(400, error_code::blob_upload_invalid,
                            "malformed Content-Range: " + std::string(header));
    return false;
  }
  if (range->first != static_cast<std::uint64_t>(size)) {
    ex.answer = out_of_order(ex, size, "chunk must start at byte " + std::to_string(size));
    return false;
  }
  auto length = ex.content_length();
  if (length && *length != range->last - range->first + 1) {
    ex.answer = error_reply(400, error_code::size_invalid,
                            "Content-Range and Content-Length disagree");
    return false;
  }
  return true;
}

// Streams the body into the upload from offset, where it ended when the
// request began; done answers once it is all in. Another request that
// appends meanwhile (on another worker) makes this one 416.
template <class Done>
void receive_into(exchange& ex, const std::string& id, std::int64_t offset, Done done) {
  auto conflict = [&ex, id](std::int64_t size) {
    return out_of_order(ex, size, "another request appended to this upload first");
  };
  auto sink = std::make_unique<upload_sink>(ex, id, offset, conflict);
  upload_sink* s = sink.get();
  ex.sink = std::move(sink);
  ex.finish = [s, done](exchange& e) -> reply {
    if (!s->flush()) return std::move(*e.answer);
    return done(e, s->id());
  };
}

reply finish_blob(exchange& ex, const std::string& id, const std::string& digest) {
  outcome<std::string> stored = store::finish_upload(id, digest);
  if (!stored) return stored.answer();
  return blob_created(ex, digest);
}

void start_session(exchange& ex) {
  outcome<std::string> id = store::start_upload();
  ex.answer = id ? session_reply(202, ex, *id, 0) : id.answer();
}

void monolithic_upload(exchange& ex, const std::string& digest) {
  outcome<std::string> id = store::start_upload();
  if (!id) {
    ex.answer = id.answer();
    return;
  }
  std::string upload = *id;
  // The session lives for this request only: however the request ends (a
  // body that stops half-way, a refusal, a full disk), nothing is left
  // behind. Once the blob is stored there is nothing left to cancel.
  ex.cleanup = [upload] { store::cancel_upload(upload); };
  receive_into(ex, upload, 0, [digest](exchange& e, const std::string& uid) {
    return finish_blob(e, uid, digest);
  });
}

}  // namespace

void post_upload(exchange& ex) {
  const char* mount = ex.query("mount");
  if (mount != nullptr) {
    // Blobs are shared by the whole store: a stored blob is mounted into
    // any repository; otherwise a new session is offered.
    if (store::digest_valid(mount) && store::blob_stored(mount)) {
      ex.answer = blob_created(ex, mount);
      return;
    }
    start_session(ex);
    return;
  }
  if (ex.query("digest") != nullptr) {
    if (auto digest = closing_digest(ex)) monolithic_upload(ex, *digest);
    return;
  }
  start_session(ex);
}

void patch_upload(exchange& ex) {
  auto size = session_size(ex);
  if (!size || !chunk_fits(ex, *size)) return;
  receive_into(ex, ex.where.reference, *size, [](exchange& e, const std::string& id) {
    outcome<std::int64_t> now = store::upload_size(id);
    return now ? session_reply(202, e, id, *now) : now.answer();
  });
}

void put_upload(exchange& ex) {
  auto size = session_size(ex);
  if (!size) return;
  auto digest = closing_digest(ex);
  if (!digest || !chunk_fits(ex, *size)) return;
  receive_into(ex, ex.where.reference, *size, [d = *digest](exchange& e, const std::string& id) {
    return finish_blob(e, id, d);
  });
}

void get_upload(exchange& ex) {
  auto size = session_size(ex);
  if (!size) return;
  ex.answer = session_reply(204, ex, ex.where.reference, *size);
}

void delete_upload(exchange& ex) {
  if (!session_size(ex)) return;
  outcome<done> cancelled = store::cancel_upload(ex.where.reference);
  ex.answer = cancelled ? reply(204) : cancelled.answer();
}

}  // namespace quendral::server
