// Blobs: HEAD and GET (whole or one byte range, sent from the blob's file),
// and DELETE.
#include <cstring>
#include <optional>

#include "errors.h"
#include "handlers.h"
#include "store.h"
#include "byte_range.h"

namespace quendral::server {

void get_blob(exchange& ex) {
  const std::string& digest = ex.where.reference;
  outcome<store::blob_file> blob = store::open_blob(digest);
  if (!blob) {
    ex.answer = blob.answer();
    return;
  }
  const std::uint64_t size = blob->size;
  reply r(200);
  r.file_fd = blob->fd;
  r.file_length = size;
  r.header("Content-Type", "application/octet-stream");
  r.header("Docker-Content-Digest", digest);
  r.header("Accept-Ranges", "bytes");
  r.header("ETag", "\"" + digest + "\"");
  const char* range = ex.header("Range");
  if (range != nullptr && ex.is("GET")) {
    range_request wanted = parse_byte_range(range, size);
    if (wanted.kind == range_kind::unsatisfiable) {
      reply refused = error_reply(416, error_code::size_invalid, "requested range not satisfiable");
      refused.header("Content-Range", "bytes */" + std::to_string(size));
      ex.answer = std::move(refused);
      return;  // r closes the file
    }
    if (wanted.kind == range_kind::part) {
      r.status = 206;
      r.file_offset = wanted.range.first;
      r.file_length = wanted.range.last - wanted.range.first + 1;
      r.header("Content-Range", "bytes " + std::to_string(wanted.range.first) + "-" +
                                    std::to_string(wanted.range.last) + "/" + std::to_string(size));
    }
  }
  ex.answer = std::move(r);
}

// Blobs are shared by the whole store, so the repository in the path says
// nothing of who else needs the blob: by default a blob is never deleted
// by request (the collection removes what no manifest names), and with
// --blob-delete only a blob that no manifest of the store names goes.
void delete_blob(exchange& ex) {
  const std::string& digest = ex.where.reference;
  if (!ex.config.blob_delete) {
    reply r = error_reply(405, error_code::unsupported,
                          "blob deletion is off: blobs that no manifest names are removed by "
                          "garbage collection (quendral gc)");
    r.header("Allow", "GET, HEAD");
    ex.answer = std::move(r);
    return;
  }
  outcome<done> deleted = store::delete_blob(digest);
  if (!deleted) {
    ex.answer = deleted.answer();
    return;
  }
  reply r(202);
  r.header("Docker-Content-Digest", digest);
  ex.answer = std::move(r);
}

}  // namespace quendral::server
