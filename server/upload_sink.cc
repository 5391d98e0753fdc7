#include "upload_sink.h"

#include <quendral/reg_storage.h>

#include "errors.h"

namespace quendral::server {

std::unordered_set<std::string> upload_sink::in_use_;

upload_sink::upload_sink(exchange& ex, std::string upload_id)
    : ex_(ex), id_(std::move(upload_id)) {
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

bool upload_sink::flush() {
  if (pending_.empty()) return true;
  if (reg_blob_append_chunk(id_.c_str(), pending_.data(), pending_.size()) != 0) {
    ex_.answer = library_error(library_call::upload);
    return false;
  }
  pending_.clear();
  return true;
}

}  // namespace quendral::server
