#include "upload_sink.h"

#include <sys/statvfs.h>

#include <quendral/reg_storage.h>

#include <cerrno>
#include <string_view>

#include "errors.h"

namespace quendral::server {

std::unordered_set<std::string> upload_sink::in_use_;

upload_sink::upload_sink(exchange& ex, std::string upload_id, std::int64_t offset,
                         std::function<reply(std::int64_t)> out_of_order)
    : ex_(ex), id_(std::move(upload_id)), offset_(offset), out_of_order_(std::move(out_of_order)) {
  in_use_.insert(id_);
}

upload_sink::~upload_sink() { in_use_.erase(id_); }

bool upload_sink::in_use(const std::string& upload_id) { return in_use_.contains(upload_id); }

bool upload_sink::take(std::string_view piece) {
  while (!piece.empty()) {
    if (pending_.capacity() < kAppendPiece) pending_.reserve(kAppendPiece);
    std::size_t n = std::min(piece.size(), kAppendPiece - pending_.size());
    pending_.append(piece.substr(0, n));
    piece.remove_prefix(n);
    if (pending_.size() == kAppendPiece && !flush()) return false;
  }
  return true;
}

namespace {

// Whether the file system of the store has no room for a piece more.
bool storage_full(const std::string& root, int error) {
  if (error == ENOSPC || error == EDQUOT) return true;
  struct statvfs fs {};
  return ::statvfs(root.c_str(), &fs) == 0 &&
         static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < kAppendPiece;
}

}  // namespace

reply upload_sink::append_failure() const {
  int error = errno;
  std::string_view message = reg_storage_last_error();
  if (message.starts_with("chunk out of order")) {
    std::int64_t size = 0;
    if (reg_blob_upload_size(id_.c_str(), &size) == 0) return out_of_order_(size);
  }
  if (message.starts_with("write error") && storage_full(ex_.config.root, error))
    return error_reply(507, error_code::unknown,
                       "the registry's storage is full: the upload was not stored");
  return library_error(library_call::upload);
}

bool upload_sink::flush() {
  if (pending_.empty()) return true;
  if (reg_blob_append_chunk_at(id_.c_str(), offset_, pending_.data(), pending_.size()) != 0) {
    ex_.answer = append_failure();
    return false;
  }
  offset_ += static_cast<std::int64_t>(pending_.size());
  pending_.clear();
  return true;
}

}  // namespace quendral::server
