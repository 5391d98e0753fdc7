/*
 * Streams a file descriptor into the blob store, hashing the same bytes that it appends, and
 * finishes the upload under the computed digest. An open_upload object owns the store's upload
 * from start to finish, and its destructor cancels whatever was not finished.
 */
#include "upload.h"

#include "command.h"
#include "file_io.h"

#include <quendral/reg_storage.h>

#include <vector>

namespace quendral::cli {

std::string digest_text(const std::uint8_t (&hash)[32]) {
  char text[REG_DIGEST_SIZE];
  sha256_digest_text(hash, text);
  return text;
}

std::string digest_of_bytes(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.data(), bytes.size());
  std::uint8_t hash[32];
  sha256_final(&ctx, hash);
  return digest_text(hash);
}

namespace {

// Cancels the upload unless it was finished.
class open_upload {
 public:
  open_upload() { check(reg_blob_start_upload(uuid_)); }
  ~open_upload() {
    if (!finished_) reg_blob_cancel_upload(uuid_);
  }
  open_upload(const open_upload&) = delete;
  open_upload& operator=(const open_upload&) = delete;

  void append(const char* data, std::size_t len) {
    check(reg_blob_append_chunk(uuid_, data, len));
  }
  std::string finish(const std::string& digest) {
    char stored[REG_DIGEST_SIZE];
    check(reg_blob_finish_upload(uuid_, digest.c_str(), stored));
    // Set only once the store has accepted the finish, so a failed one still leads to a cancel.
    finished_ = true;
    return stored;
  }

 private:
  char uuid_[REG_UPLOAD_ID_SIZE] = {};
  bool finished_ = false;
};

}  // namespace

std::string upload_stream(int fd, const std::string& what,
                          const std::optional<std::string>& expected,
                          const upload_progress& progress) {
  std::vector<char> chunk(kChunkBytes);
  open_upload upload;
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::int64_t sent = 0;
  // A read of zero bytes ends the loop; an empty input therefore appends nothing and is finished
  // with the digest of no bytes.
  while (std::size_t n = read_some(fd, chunk, what)) {
    // Only the first n bytes are fresh; a short read leaves older data behind them in the buffer.
    sha256_update(&ctx, chunk.data(), n);
    upload.append(chunk.data(), n);
    sent += static_cast<std::int64_t>(n);
    // An empty function means no progress is wanted; calling it would throw.
    if (progress) progress(sent);
  }
  std::uint8_t hash[32];
  sha256_final(&ctx, hash);
  std::string digest = digest_text(hash);
  // Compared before finish, so mismatching content never becomes a blob: leaving here lets the
  // destructor cancel the upload.
  if (expected && digest != *expected) {
    fail(what + " does not match its digest " + *expected + " (its content is " + digest + ")");
  }
  return upload.finish(digest);
}

}  // namespace quendral::cli
